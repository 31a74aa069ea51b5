// Child processes on POSIX: lookup through PATH, a spawn with pipes,
// waiting and killing, the child alone or its process group, without ever
// signalling a recycled process id.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/base/format.h"
#include "internal/platform/posix/children.h"
#include "internal/platform/posix/descriptor.h"
#include "internal/platform/platform.h"
#include "internal/platform/posix/process_group.h"
#include "internal/platform/posix/tree_memory.h"
#include "internal/platform/posix/spawn.h"

namespace platform {
namespace {
using posix::Disown;
using posix::SystemMessage;
using posix::UniqueFd;

constexpr const char* kMsgNotFound = "executable file not found in $PATH";
constexpr const char* kMsgRelative = "cannot run executable found relative to current directory";
constexpr const char* kMsgFinished = "os: process already finished";

base::Error lookupError(const std::string& name, const char* reason) {
  return base::Error("exec: " + base::Quote(name) + ": " + reason);
}

base::Error callError(std::string_view call, int errnoValue) {
  return base::Error(std::string(call) + ": " + SystemMessage(errnoValue));
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// A name with a slash is taken as written (relative to the child's working
// directory, since exec runs after the chdir). A bare name is searched in
// PATH; an empty entry means the current directory. A hit reached through a
// relative entry is refused: which program runs would then depend on where
// the supervisor happens to stand.
base::Result<std::string> lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name, {}};
  const char* pathVariable = std::getenv("PATH");
  const std::string_view entries = pathVariable ? pathVariable : "";
  std::size_t begin = 0;
  while (!entries.empty() && begin <= entries.size()) {
    std::size_t end = entries.find(':', begin);
    if (end == std::string_view::npos) end = entries.size();
    std::string dir(entries.substr(begin, end - begin));
    begin = end + 1;
    if (dir.empty()) dir = ".";
    const std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
    if (!isExecutableFile(candidate)) continue;
    if (candidate.front() != '/') return {"", lookupError(name, kMsgRelative)};
    return {candidate, {}};
  }
  return {"", lookupError(name, kMsgNotFound)};
}

// The exit status as the supervisor reports it: the exit code, or 128+N for a
// death by signal N, the way a shell shows it.
std::uint32_t exitStatus(int status) {
  if (WIFSIGNALED(status)) return 128 + static_cast<std::uint32_t>(WTERMSIG(status));
  return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

// The id stays ours until the reap: the child lingers as a zombie, so a kill
// under the lock, before the reap, cannot reach a process that took the id
// over. Wait therefore first waits without reaping, then reaps under the lock.
// The same holds for the group of an owned tree: its id is the child's, and
// no new group can take it while the child is unreaped.
class PosixProcess : public Process {
 public:
  PosixProcess(pid_t pid, bool ownsGroup) : pid(pid), ownsGroup(ownsGroup) {}
  ~PosixProcess() override {
    // An owner that never waited: reap the child if it has ended already, so
    // it does not stay a zombie. A running one is left alone; blocking here
    // could hang the caller.
    std::lock_guard lock(mu);
    int raw = 0;
    if (!reaped) ::waitpid(pid, &raw, WNOHANG);
    Disown(pid);
  }

  std::int64_t Pid() const override { return pid; }

  base::Result<std::uint32_t> Wait() override {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      const int waitErr = errno;
      std::lock_guard lock(mu);
      // A Wait on another thread may have reaped it between our calls.
      if (reaped) return {status, {}};
      return {0, callError("waitid", waitErr)};
    }
    std::lock_guard lock(mu);
    if (reaped) return {status, {}};
    // What the child left running in its group goes with it, so nothing
    // outlives the run or holds its output open.
    killGroup();
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
      if (errno != EINTR) return {0, callError("waitpid", errno)};
    }
    reaped = true;
    Disown(pid);
    status = exitStatus(raw);
    signaled = WIFSIGNALED(raw);
    return {status, {}};
  }

  bool DiedOfSignal() const override {
    std::lock_guard lock(mu);
    return signaled;
  }

  base::Error Kill() override {
    std::lock_guard lock(mu);
    if (reaped) return base::Error(kMsgFinished);
    killGroup();
    // Also when the child itself has moved to another group.
    if (::kill(pid, SIGKILL) != 0) return callError("kill", errno);
    return {};
  }

  base::Error RequestStop(int signal) override {
    std::lock_guard lock(mu);
    if (reaped) return base::Error(kMsgFinished);
    const pid_t target = ownsGroup ? -pid : pid;
    if (::kill(target, signal) != 0) return callError("kill", errno);
    // A stopped (SIGSTOP, SIGTSTP) process keeps the signal pending until it
    // runs again: continued, it can end by itself instead of waiting out the
    // whole stop_timeout to be killed.
    ::kill(target, SIGCONT);
    return {};
  }

  // The group keeps the child's id as long as a member lives, so no other
  // group can have taken it over.
  bool AwaitTreeEnd(std::chrono::steady_clock::time_point deadline) override {
    return !ownsGroup || posix::AwaitGroupEnd(pid, deadline);
  }

  // Under the lock, so the id read is still the child's.
  base::Result<std::int64_t> TreeMemory() override {
    std::lock_guard lock(mu);
    if (reaped) return {0, base::Error(kMsgFinished)};
    return {posix::TreeResidentBytes(pid), {}};
  }

 private:
  // Called under mu with the child unreaped. A group already gone is fine.
  void killGroup() {
    if (ownsGroup) ::kill(-pid, SIGKILL);
  }

  const pid_t pid;
  const bool ownsGroup;
  mutable std::mutex mu;
  bool reaped = false;       // guarded by mu; the id may be reused once true
  std::uint32_t status = 0;  // guarded by mu; valid once reaped
  bool signaled = false;     // guarded by mu; valid once reaped
};

// The eventfds of streams that ended without an abort were never written,
// so they can wake the streams of the next run: a restart then makes none.
class WakePool {
 public:
  base::Result<UniqueFd> Take() {
    {
      std::lock_guard lock(mu);
      if (!spare.empty()) {
        UniqueFd wake(spare.back());
        spare.pop_back();
        return {std::move(wake), {}};
      }
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake.Valid()) return {UniqueFd(), callError("eventfd", errno)};
    return {std::move(wake), {}};
  }

  // Two streams a run; a few spare cover the stop and emergency commands.
  void Give(UniqueFd wake) {
    std::lock_guard lock(mu);
    if (spare.size() < 8) spare.push_back(wake.Release());
  }

 private:
  std::mutex mu;
  std::vector<int> spare;  // guarded by mu
};

// Never destroyed: a stream may end after main has returned.
WakePool& wakePool() {
  static WakePool* pool = new WakePool;
  return *pool;
}

// A pipe's read end plus an eventfd that Abort makes readable: Read waits on
// both, so Abort needs neither a close (another thread may be reading the
// descriptor) nor a time-out. The reader closes the pipe as soon as it has
// seen its end.
class PipeStream : public Stream {
 public:
  PipeStream(UniqueFd pipe, UniqueFd wake, const char* name)
      : pipe(std::move(pipe)), wake(std::move(wake)), name(name) {}
  ~PipeStream() override {
    if (!aborted.load()) wakePool().Give(std::move(wake));
  }

  // The pipe does not block (our end only): bytes already there, or its end,
  // cost one call, and the wait is for when there is nothing.
  base::Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
    while (!aborted.load() && pipe.Valid()) {
      const ssize_t n = ::read(pipe.Get(), buffer, capacity);
      if (n > 0) return {static_cast<std::size_t>(n), {}};
      if (n == 0 || errno == EPIPE) {
        pipe.Reset();
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return {0, base::Error(std::string("read ") + name + ": " + SystemMessage(errno))};
      pollfd fds[2] = {{pipe.Get(), POLLIN, 0}, {wake.Get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return {0, callError("poll", errno)};
      if (fds[1].revents != 0) break;
    }
    return {0, {}};
  }

  // The pipe, for a watch on the reading thread; -1 once its end was read.
  int Descriptor() const { return pipe.Get(); }

  void Abort() override {
    aborted.store(true);
    const std::uint64_t one = 1;
    // Never read back, so the eventfd stays readable for every later poll.
    while (::write(wake.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

 private:
  UniqueFd pipe;  // only the reader touches it
  UniqueFd wake;
  const char* name;
  std::atomic<bool> aborted{false};
};

// The child's end made pollable by a pidfd, which becomes readable once the
// process has ended (it is still unreaped, so the id is ours). The pipes are
// polled directly; a stream that has read its end has closed its pipe, and
// poll passes over a negative descriptor.
class PosixRunWatch : public RunWatch {
 public:
  PosixRunWatch(UniqueFd pidfd, const PipeStream& out, const PipeStream& err)
      : pidfd(std::move(pidfd)), out(out), err(err) {}

  Ready Next(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    for (;;) {
      pollfd fds[3] = {{out.Descriptor(), POLLIN, 0}, {err.Descriptor(), POLLIN, 0}, {pidfd.Get(), POLLIN, 0}};
      if (fds[0].fd < 0 && fds[1].fd < 0 && fds[2].fd < 0) return {};
      int timeout = -1;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
      }
      const int n = ::poll(fds, 3, timeout);
      if (n < 0) {
        // Three valid descriptors fail only for want of kernel memory, which
        // passes; giving up here would leave the child blocked on a full pipe.
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (n == 0) {
        if (timeout == 0) return {};
        continue;
      }
      Ready ready;
      ready.stdoutReady = fds[0].revents != 0;
      ready.stderrReady = fds[1].revents != 0;
      ready.processEnded = fds[2].revents != 0;
      if (ready.processEnded) pidfd.Reset();
      return ready;
    }
  }

 private:
  UniqueFd pidfd;
  const PipeStream& out;
  const PipeStream& err;
};

// Null where the kernel has no pidfd (before Linux 5.3, or not Linux): each
// stream is then copied on a thread of its own.
std::unique_ptr<RunWatch> watchRun(pid_t pid, const PipeStream& out, const PipeStream& err) {
#ifdef SYS_pidfd_open
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.Valid()) return std::make_unique<PosixRunWatch>(std::move(pidfd), out, err);
#else
  (void)pid, (void)out, (void)err;
#endif
  return nullptr;
}

struct Pipe {
  UniqueFd read, write;
};

base::Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {{}, callError("pipe2", errno)};
  return {{UniqueFd(fds[0]), UniqueFd(fds[1])}, {}};
}

base::Result<std::unique_ptr<PipeStream>> makeStream(UniqueFd readEnd, const char* name) {
  if (::fcntl(readEnd.Get(), F_SETFL, O_NONBLOCK) != 0) return {nullptr, callError("fcntl", errno)};
  auto [wake, wakeErr] = wakePool().Take();
  if (wakeErr) return {nullptr, wakeErr};
  return {std::make_unique<PipeStream>(std::move(readEnd), std::move(wake), name), {}};
}

// `base` (null-terminated), with each of `extra` replacing the variable of
// its name.
std::vector<char*> environmentWith(char* const* base, const std::vector<std::string>& extra) {
  std::vector<char*> envp;
  for (char* const* entry = base; *entry != nullptr; ++entry) {
    const std::string_view own(*entry);
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& added) {
      const auto equals = added.find('=');
      return own.size() > equals && own.compare(0, equals + 1, added, 0, equals + 1) == 0;
    });
    if (!replaced) envp.push_back(*entry);
  }
  for (const std::string& added : extra) envp.push_back(const_cast<char*>(added.c_str()));
  envp.push_back(nullptr);
  return envp;
}
}  // namespace

base::Result<std::string> FindProgram(const std::string& program, const std::string& workingDirectory) {
  auto [path, lookupErr] = lookPath(program);
  if (lookupErr || program.find('/') == std::string::npos) return {path, lookupErr};
  // As written: exec runs it after the chdir into the working directory.
  const bool relative = path.front() != '/' && !workingDirectory.empty();
  const std::string there = relative ? workingDirectory + "/" + path : path;
  struct stat st {};
  if (::stat(there.c_str(), &st) != 0) return {"", base::Error("fork/exec " + path + ": " + SystemMessage(errno))};
  if (!isExecutableFile(there)) return {"", base::Error("fork/exec " + path + ": " + SystemMessage(EACCES))};
  return {path, {}};
}

base::Result<Launched> Launch(const LaunchRequest& request, std::stop_token cancel) {
  auto [path, lookupErr] = lookPath(request.program);
  if (lookupErr) return {{}, lookupErr};
  if (cancel.stop_requested()) return {{}, base::Error("context canceled")};

  auto [stdoutPipe, stdoutErr] = makePipe();
  if (stdoutErr) return {{}, stdoutErr};
  auto [stderrPipe, stderrErr] = makePipe();
  if (stderrErr) return {{}, stderrErr};
  auto [stdoutStream, stdoutStreamErr] = makeStream(std::move(stdoutPipe.read), "stdout pipe");
  if (stdoutStreamErr) return {{}, stdoutStreamErr};
  auto [stderrStream, stderrStreamErr] = makeStream(std::move(stderrPipe.read), "stderr pipe");
  if (stderrStreamErr) return {{}, stderrStreamErr};

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const bool ownGroup = request.ownTree && request.newProcessGroup;
  // Built only when asked for: a child's launch should not copy our environment.
  std::vector<char*> base;
  if (request.environment) {
    for (const std::string& entry : *request.environment) base.push_back(const_cast<char*>(entry.c_str()));
    base.push_back(nullptr);
  }
  std::vector<char*> envp;
  if (!request.extraEnvironment.empty()) envp = environmentWith(base.empty() ? environ : base.data(), request.extraEnvironment);
  if (envp.empty()) envp = std::move(base);
  const posix::SpawnPlan plan{.path = path.c_str(),
                              .argv = argv.data(),
                              .envp = envp.empty() ? environ : envp.data(),
                              .workingDirectory =
                                  request.workingDirectory.empty() ? nullptr : request.workingDirectory.c_str(),
                              .stdoutFd = stdoutPipe.write.Get(),
                              .stderrFd = stderrPipe.write.Get(),
                              .newProcessGroup = request.newProcessGroup,
                              .dieWithParent = request.ownTree};
  int spawnError = 0;
  const pid_t pid = posix::LaunchOwned([&] {
    const posix::SpawnResult spawned = posix::Spawn(plan);
    spawnError = spawned.error;
    return spawned.pid;
  });
  // Our copies of the write ends must go at once, or a stream would never
  // see its end after the child has closed its own.
  stdoutPipe.write.Reset();
  stderrPipe.write.Reset();
  if (pid < 0) return {{}, base::Error("fork/exec " + path + ": " + SystemMessage(spawnError))};

  std::unique_ptr<RunWatch> watch = watchRun(pid, *stdoutStream, *stderrStream);
  return {{std::make_unique<PosixProcess>(pid, ownGroup), std::move(stdoutStream), std::move(stderrStream), {},
           std::move(watch)},
          {}};
}

}  // namespace platform
