#include "internal/platform/posix/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "internal/platform/posix/descriptor.h"

namespace platform::posix {
namespace {
// Closes [first, last]; close_range where the kernel has it, else one by one
// up to the descriptor limit.
void closeRange(int first, unsigned last) {
  if (first < 0 || static_cast<unsigned>(first) > last) return;
  if (::close_range(static_cast<unsigned>(first), last, 0) == 0) return;
  rlimit limit{};
  unsigned top = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    top = static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, top));
  }
  for (unsigned fd = static_cast<unsigned>(first); fd < top && fd <= last; ++fd) ::close(static_cast<int>(fd));
}

// Fills `set` from a "SigIgn:" or "SigCgt:" line of /proc/self/status, a
// mask of 16 hex digits whose lowest bit is signal 1.
bool addMaskLine(std::string_view status, std::string_view key, sigset_t& set) {
  const auto at = status.find(key);
  if (at == std::string_view::npos) return false;
  const std::string_view digits = status.substr(at + key.size());
  std::uint64_t mask = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), mask, 16);
  if (error != std::errc()) return false;
  for (int number = 1; number <= 64 && number < NSIG; ++number) {
    if ((mask >> (number - 1)) & 1) sigaddset(&set, number);
  }
  return true;
}

// Linux: the ignored and caught signals, read in one call. The file is opened
// once and read again from its start, which makes the kernel write it anew;
// a forked copy of us, whose open file still names its parent, opens its own.
bool notDefaultFromStatus(pid_t self, sigset_t& set) {
  struct Opened {
    pid_t owner;
    int fd;
  };
  static const Opened kept{::getpid(), ::open("/proc/self/status", O_RDONLY | O_CLOEXEC)};
  UniqueFd own;
  int status = kept.fd;
  if (kept.owner != self) {
    own.Reset(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    status = own.Get();
  }
  if (status < 0) return false;
  char buffer[4096];
  const ssize_t n = ::pread(status, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  return addMaskLine(text, "\nSigIgn:\t", set) && addMaskLine(text, "\nSigCgt:\t", set);
}

// The signals the child must reset: every one not at its default, since a
// handler of ours must not run in the child (the memory is ours) and what we
// ignore (SIGPIPE) must not stay ignored for it. Asked anew at every launch,
// since any may have been ignored or caught since the last one; the kernel
// tells them all at once, where resetting every signal in the child would
// hold up its exec by one call per signal.
sigset_t signalsToReset(pid_t self) {
  sigset_t set;
  sigemptyset(&set);
  if (notDefaultFromStatus(self, set)) return set;
  sigemptyset(&set);
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_DFL) sigaddset(&set, number);
  }
  return set;
}

// The null device the child reads as its standard input, opened once and
// kept (close-on-exec): an open per launch is a path lookup in the child,
// while we wait for its exec. -1 when it cannot be opened; the child then
// tries itself and reports why.
int nullDevice() {
  static const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd;
}

// Reports the errno of the failed step to the parent and ends the child.
// Through a pipe, not our shared memory: under the sanitizers vfork is a fork.
[[noreturn]] void failStep(int report) {
  const int error = errno;
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Runs in the vfork child, which shares our memory until its exec: system
// calls only, nothing that allocates or takes a lock. A failed step writes
// its errno into `report` (close-on-exec, so a successful exec leaves it
// silent) and ends the child.
[[noreturn]] void runChild(const SpawnPlan& plan, const sigset_t& reset, pid_t parent, int nul, int report) {
  const auto fail = [report] { failStep(report); };
#ifdef __linux__
  if (plan.dieWithParent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    // The parent may have gone before the death signal was armed.
    if (::getppid() != parent) ::_exit(127);
  }
#else
  (void)parent;
#endif
  if (plan.newProcessGroup && ::setpgid(0, 0) != 0) fail();
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) {
    if (sigismember(&reset, number) == 1) ::sigaction(number, &byDefault, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (plan.workingDirectory != nullptr && ::chdir(plan.workingDirectory) != 0) fail();
  if (nul < 0) nul = ::open("/dev/null", O_RDONLY);
  if (nul < 0) fail();
  if (nul == STDIN_FILENO) {
    if (::fcntl(STDIN_FILENO, F_SETFD, 0) != 0) fail();
  } else if (::dup2(nul, STDIN_FILENO) < 0) {
    fail();
  }
  if (::dup2(plan.stdoutFd, STDOUT_FILENO) < 0 || ::dup2(plan.stderrFd, STDERR_FILENO) < 0) fail();
  // Also descriptors that we inherited without close-on-exec.
  closeRange(STDERR_FILENO + 1, static_cast<unsigned>(report) - 1);
  closeRange(report + 1, ~0U);
  ::execve(plan.path, plan.argv, plan.envp);
  failStep(report);
}
}  // namespace

SpawnResult Spawn(const SpawnPlan& plan) {
  int reportFds[2];
  if (::pipe2(reportFds, O_CLOEXEC) != 0) return {-1, errno};
  UniqueFd reportRead(reportFds[0]);
  UniqueFd reportWrite(reportFds[1]);

  // No handler may run in the child before it has reset them all.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = ::getpid();
  const sigset_t reset = signalsToReset(parent);
  const int nul = nullDevice();
  const pid_t pid = ::vfork();
  if (pid == 0) runChild(plan, reset, parent, nul, reportWrite.Get());
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  reportWrite.Reset();
  if (pid < 0) return {-1, forkError};

  int childError = 0;
  ssize_t n = 0;
  while ((n = ::read(reportRead.Get(), &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof childError)) return {pid, 0};
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return {-1, childError};
}

}  // namespace platform::posix
