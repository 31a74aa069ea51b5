// What only the POSIX side promises: the PATH lookup, exact system texts,
// process groups, signals sent with kill(2), descriptors and signal state
// handed to the child, and no leak of descriptors or zombies.
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/platform.h"
#include "internal/platform/platform_test_helpers.h"
#include "test/child.h"

namespace {
using platform_test::ChildRequest;
using platform_test::ReadBothAndWait;
using platform_test::ReadUntil;
using platform_test::RunToEnd;
using platform_test::TempDir;

// ---- Child steps of this file

// The child's open descriptors, "N TARGET" per line in ascending order.
std::optional<int> printDescriptors(const std::string&) {
  std::map<int, std::string> open;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 97;
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == ::dirfd(dir)) continue;
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    open[fd] = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
  }
  ::closedir(dir);
  std::string text;
  for (const auto& [fd, target] : open) text += std::to_string(fd) + " " + target + "\n";
  platform::Stdout().Write(text);
  return std::nullopt;
}

// Sends INT, TERM or HUP to the child's own process.
std::optional<int> raiseSignal(const std::string& name) {
  const int number = name == "INT" ? SIGINT : name == "TERM" ? SIGTERM : SIGHUP;
  ::kill(::getpid(), number);
  return std::nullopt;
}

// The SigBlk and SigIgn lines of /proc/self/status.
std::optional<int> printSignalState(const std::string&) {
  std::ifstream status("/proc/self/status");
  std::string line, text;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) text += line + "\n";
  }
  platform::Stdout().Write(text);
  return std::nullopt;
}

// Starts a thread that sleeps for good, with the signal mask of this moment.
std::optional<int> startSleepingThread(const std::string&) {
  std::thread([] {
    for (;;) ::pause();
  }).detach();
  return std::nullopt;
}

const testing_child::StepRegistration fdsStep("fds", printDescriptors);
const testing_child::StepRegistration sleeperStep("sleeper", startSleepingThread);
const testing_child::StepRegistration raiseStep("raise", raiseSignal);
const testing_child::StepRegistration sigstateStep("sigstate", printSignalState);

// ---- Helpers

std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') fds.insert(std::atoi(entry->d_name));
  }
  fds.erase(::dirfd(dir));
  ::closedir(dir);
  return fds;
}

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  std::ofstream(path) << content;
  ASSERT_EQ(0, ::chmod(path.c_str(), mode));
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name(name) {
    if (const char* old = ::getenv(name)) previous = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (previous) ::setenv(name, previous->c_str(), 1);
    else ::unsetenv(name);
  }

 private:
  const char* name;
  std::optional<std::string> previous;
};

// Runs the test in another current directory and comes back.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(previous); }

 private:
  std::filesystem::path previous;
};

std::string launchError(const platform::LaunchRequest& request, std::stop_token cancel = {}) {
  auto [launched, err] = platform::Launch(request, cancel);
  if (!err) ReadBothAndWait(launched);
  return err.Text();
}

platform::LaunchRequest programRequest(const std::string& program) {
  platform::LaunchRequest request;
  request.program = program;
  return request;
}

// ---- PATH lookup

// A tree for the lookup: "bad" holds a "prog" that has the execute bit but
// is no program, so a launch that found it fails with a text that names the
// path it found. "plain" holds a "prog" without the bit, "dirs" a directory
// named "prog"; the root holds a "prog" of its own for the current directory.
TEST(PosixLookup, PathSearchTable) {
  TempDir tmp;
  for (const char* dir : {"bad", "plain", "dirs/prog", "other"}) std::filesystem::create_directories(tmp.Path(dir));
  writeFile(tmp.Path("bad/prog"), "not a program\n", 0755);
  writeFile(tmp.Path("plain/prog"), "not a program\n", 0644);
  writeFile(tmp.Path("prog"), "not a program\n", 0755);
  ASSERT_EQ(0, ::chmod(tmp.Path("dirs/prog").c_str(), 0755));
  ScopedCwd cwd(tmp.Path());
  const std::string bad = tmp.Path("bad"), plain = tmp.Path("plain"), dirs = tmp.Path("dirs");
  const std::string notFound = "exec: \"prog\": executable file not found in $PATH";
  const std::string relative = "exec: \"prog\": cannot run executable found relative to current directory";
  const std::string badFound = "fork/exec " + bad + "/prog: Exec format error";

  const struct {
    std::string path, program, want;
  } cases[] = {
      {"", "prog", notFound},                           // no search path at all
      {plain, "prog", notFound},                        // no execute bit
      {dirs, "prog", notFound},                         // a directory is no program
      {plain + ":" + dirs + ":" + bad, "prog", badFound},  // the first real hit wins
      {bad + "/", "prog", badFound},                    // no doubled slash
      {bad + ":", "prog", badFound},                    // absolute hit before the empty entry
      {":" + bad, "prog", relative},                    // empty entry: the current directory
      {"other:.", "prog", relative},                    // a relative entry
      {tmp.Path("other"), "prog", notFound},
      {bad, "./prog", "fork/exec ./prog: Exec format error"},  // a slash: no search
      {bad, "nothere/prog", "fork/exec nothere/prog: No such file or directory"},
      {bad, "missing", "exec: \"missing\": executable file not found in $PATH"},
      {bad, "my \"prog\"", "exec: \"my \\\"prog\\\"\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PATH=" + c.path + " program=" + c.program);
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(c.want, launchError(programRequest(c.program)));
  }
}

// What -check is told: the program a launch would run, or the launch's own
// refusal, which for a path with a slash the launch only meets at exec.
TEST(PosixLookup, FindProgramSaysWhatTheLaunchWould) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.Path("bin"));
  std::filesystem::create_directories(tmp.Path("work/sub"));
  ASSERT_EQ(0, ::symlink(testing_child::SelfPath().c_str(), tmp.Path("bin/kid").c_str()));
  ASSERT_EQ(0, ::symlink(testing_child::SelfPath().c_str(), tmp.Path("work/kid").c_str()));
  writeFile(tmp.Path("work/data"), "text\n", 0644);
  ScopedEnv path("PATH", "/nonexistent:" + tmp.Path("bin"));
  const struct {
    std::string program, workingDirectory, wantPath, wantErr;
  } cases[] = {
      {"kid", "", tmp.Path("bin/kid"), ""},
      {"kid", tmp.Path("work"), tmp.Path("bin/kid"), ""},  // PATH, whatever the working directory
      {"./kid", tmp.Path("work"), "./kid", ""},
      {tmp.Path("work/kid"), "", tmp.Path("work/kid"), ""},
      {"missing", "", "", "exec: \"missing\": executable file not found in $PATH"},
      {"./kid", tmp.Path("nowhere"), "", "fork/exec ./kid: No such file or directory"},
      {"./missing", tmp.Path("work"), "", "fork/exec ./missing: No such file or directory"},
      {tmp.Path("work/missing"), "", "", "fork/exec " + tmp.Path("work/missing") + ": No such file or directory"},
      {"./data", tmp.Path("work"), "", "fork/exec ./data: Permission denied"},
      {"./sub", tmp.Path("work"), "", "fork/exec ./sub: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " in " + c.workingDirectory);
    auto [found, err] = platform::FindProgram(c.program, c.workingDirectory);
    EXPECT_EQ(c.wantErr, err.Text());
    EXPECT_EQ(c.wantPath, found);
    if (c.wantErr.empty()) continue;
    auto request = programRequest(c.program);
    request.workingDirectory = c.workingDirectory;
    EXPECT_EQ(c.wantErr, launchError(request));
  }
}

TEST(PosixLookup, BareNameFoundInPathRuns) {
  TempDir tmp;
  ASSERT_EQ(0, ::symlink(testing_child::SelfPath().c_str(), tmp.Path("kid").c_str()));
  ScopedEnv path("PATH", "/nonexistent:" + tmp.Path());
  auto request = ChildRequest({"out:found"});
  request.program = "kid";
  EXPECT_EQ("found", RunToEnd(request).out);
}

TEST(PosixLookup, PathWithSlashIsRelativeToTheWorkingDirectory) {
  TempDir tmp;
  ASSERT_EQ(0, ::symlink(testing_child::SelfPath().c_str(), tmp.Path("kid").c_str()));
  auto request = ChildRequest({"out:here"});
  request.program = "./kid";
  request.workingDirectory = tmp.Path();
  EXPECT_EQ("here", RunToEnd(request).out);
}

// ---- Failure texts

TEST(PosixLaunch, RefusalTexts) {
  TempDir tmp;
  writeFile(tmp.Path("data"), "text\n", 0644);
  const std::string self = testing_child::SelfPath();
  auto inMissingDir = ChildRequest({"exit:0"});
  inMissingDir.workingDirectory = tmp.Path("missing");
  std::stop_source stop;
  stop.request_stop();

  const struct {
    const char* name;
    platform::LaunchRequest request;
    std::stop_token cancel;
    std::string want;
  } cases[] = {
      {"missing working directory", inMissingDir, {}, "fork/exec " + self + ": No such file or directory"},
      {"missing file", programRequest(tmp.Path("none")), {}, "fork/exec " + tmp.Path("none") + ": No such file or directory"},
      {"no execute bit", programRequest(tmp.Path("data")), {}, "fork/exec " + tmp.Path("data") + ": Permission denied"},
      {"a directory", programRequest(tmp.Path()), {}, "fork/exec " + tmp.Path() + ": Permission denied"},
      {"cancelled", ChildRequest({"exit:0"}), stop.get_token(), "context canceled"},
      {"cancelled, path taken as written", programRequest(tmp.Path("none")), stop.get_token(), "context canceled"},
      {"lookup failure comes first", programRequest("korvalen-none"), stop.get_token(),
       "exec: \"korvalen-none\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, launchError(c.request, c.cancel));
  }
}

// ---- Processes

TEST(PosixProcess, NewProcessGroupOnlyWhenAsked) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own);
    auto request = ChildRequest({"sleep:60000"});
    request.newProcessGroup = own;
    auto [launched, err] = platform::Launch(request, {});
    ASSERT_FALSE(err) << err.Text();
    const pid_t pid = static_cast<pid_t>(launched.process->Pid());
    EXPECT_EQ(own ? pid : ::getpgrp(), ::getpgid(pid));
    EXPECT_FALSE(launched.process->Kill());
    EXPECT_EQ(137u, ReadBothAndWait(launched).status.value);
  }
}

TEST(PosixProcess, KillIsSigkillAndRefusedAfterTheReap) {
  auto [launched, err] = platform::Launch(ChildRequest({"sleep:60000"}), {});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(launched.process->Kill());
  EXPECT_EQ(137u, ReadBothAndWait(launched).status.value);
  // The id may already belong to someone else: nothing may be sent to it.
  EXPECT_EQ("os: process already finished", launched.process->Kill().Text());
}

// Before SubscribeSignals the defaults hold: the signal ends the child, and
// the status reads 128 plus the signal's number.
TEST(PosixProcess, DeathBySignalReads128PlusItsNumber) {
  const struct {
    const char* name;
    std::uint32_t want;
  } cases[] = {{"HUP", 129}, {"INT", 130}, {"TERM", 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto finished = RunToEnd(ChildRequest({std::string("raise:") + c.name, "out:survived"}));
    EXPECT_FALSE(finished.status.err) << finished.status.err.Text();
    EXPECT_EQ(c.want, finished.status.value);
    EXPECT_EQ("", finished.out);
  }
}

// ---- What reaches the child

TEST(PosixChild, GetsOnlyNullStdinAndTheTwoPipes) {
  // A descriptor without close-on-exec, as a supervisor may inherit one from
  // whoever started it, and an open file of our own.
  const int inheritable = ::dup(STDERR_FILENO);
  ASSERT_GE(inheritable, 0);
  TempDir tmp;
  auto [file, fileErr] = platform::Create(tmp.Path("open.log"), 0600);
  ASSERT_FALSE(fileErr) << fileErr.Text();

  auto finished = RunToEnd(ChildRequest({"fds"}));
  ::close(inheritable);
  const std::string out = finished.out;
  const auto firstPipe = out.find("\n1 pipe:["), secondPipe = out.find("\n2 pipe:[");
  EXPECT_EQ(0u, out.rfind("0 /dev/null\n", 0)) << out;
  EXPECT_NE(std::string::npos, firstPipe) << out;
  EXPECT_NE(std::string::npos, secondPipe) << out;
  EXPECT_EQ(3, std::count(out.begin(), out.end(), '\n')) << out;
}

TEST(PosixChild, SignalMaskAndDispositionsAreTheDefaults) {
  // A launch before the change: what the next child resets must not be what
  // an earlier launch found.
  RunToEnd(ChildRequest({"out:x"}));
  sigset_t blocked, previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(0, ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask));
  struct sigaction ignore {}, previousAction {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(0, ::sigaction(SIGUSR1, &ignore, &previousAction));

  auto finished = RunToEnd(ChildRequest({"sigstate"}));
  ::sigaction(SIGUSR1, &previousAction, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  unsigned long long blockedBits = ~0ull, ignoredBits = ~0ull;
  ASSERT_EQ(2, std::sscanf(finished.out.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blockedBits, &ignoredBits))
      << finished.out;
  EXPECT_EQ(0u, blockedBits);
  // SIGPIPE (bit 13) is ignored by the child's own start-up. Signals 32 and
  // 33 are glibc's internal ones, which its posix_spawn leaves ignored on
  // purpose and no program sees.
  const unsigned long long glibcInternal = 3ull << 31;
  EXPECT_EQ(1ull << (SIGPIPE - 1), ignoredBits & ~glibcInternal) << finished.out;
}

TEST(PosixChild, OurDescriptorsAreCloseOnExec) {
  TempDir tmp;
  const std::set<int> before = openDescriptors();
  auto [created, createErr] = platform::Create(tmp.Path("a.log"), 0600);
  auto [appended, appendErr] = platform::OpenAppend(tmp.Path("a.log"));
  auto [read, readErr] = platform::OpenRead(tmp.Path("a.log"));
  auto [launched, launchErr] = platform::Launch(ChildRequest({"sleep:60000"}), {});
  ASSERT_FALSE(createErr || appendErr || readErr || launchErr);
  int checked = 0;
  for (const int fd : openDescriptors()) {
    if (before.count(fd)) continue;
    SCOPED_TRACE(fd);
    EXPECT_NE(0, ::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ++checked;
  }
  // Three files; two pipes, each with its abort eventfd unless an earlier
  // run left one to reuse; the pidfd that watches the run; and, unless an
  // earlier launch opened them, the null device for the children's standard
  // input and the status file that tells which signals they must reset.
  EXPECT_GE(checked, 3 + 2 + 1);
  EXPECT_LE(checked, 3 + 4 + 1 + 2);
  launched.process->Kill();
  ReadBothAndWait(launched);
}

// ---- Signals, sent to a child that subscribed

// A grandchild keeps both streams open long after the child has ended: the
// watch tells the child's end once, and a wait for the held streams ends at
// its deadline, not when the grandchild prints (after 20 s) or goes.
TEST(PosixRunWatch, TellsTheEndOnceAndStopsAtTheDeadline) {
  auto [launched, err] = platform::Launch(ChildRequest({"spawn", "sleep:20000", "out:late\\n"}), {});
  ASSERT_FALSE(err) << err.Text();
  ASSERT_NE(nullptr, launched.watch) << "this kernel has no pidfd";
  std::string outText, errText;
  const auto readReady = [&, &out = *launched.stdoutStream, &errs = *launched.stderrStream](
                             const platform::RunWatch::Ready& ready) {
    char buffer[256];
    if (ready.stdoutReady) outText.append(buffer, out.Read(buffer, sizeof buffer).value);
    if (ready.stderrReady) errText.append(buffer, errs.Read(buffer, sizeof buffer).value);
  };
  for (bool ended = false; !ended;) {
    const auto ready = launched.watch->Next(std::nullopt);
    readReady(ready);
    ended = ready.processEnded;
  }
  EXPECT_EQ(0u, launched.process->Wait().value);

  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::milliseconds(300);
  for (;;) {
    const auto ready = launched.watch->Next(deadline);
    EXPECT_FALSE(ready.processEnded) << "the end was told twice";
    if (!ready.stdoutReady && !ready.stderrReady) break;
    readReady(ready);
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(290));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ("", outText);
  EXPECT_EQ(0u, errText.rfind("grandchild ", 0)) << errText;
}

TEST(PosixSignals, EachStopSignalArrivesByItsName) {
  auto [launched, err] = platform::Launch(ChildRequest({"subscribe", "await:terminated"}), {});
  ASSERT_FALSE(err) << err.Text();
  const pid_t pid = static_cast<pid_t>(launched.process->Pid());
  auto& out = *launched.stdoutStream;
  EXPECT_EQ("ready\n", ReadUntil(out, "ready\n"));
  ::kill(pid, SIGHUP);
  EXPECT_EQ("hangup\n", ReadUntil(out, "\n"));
  ::kill(pid, SIGINT);
  EXPECT_EQ("interrupt\n", ReadUntil(out, "\n"));
  ::kill(pid, SIGTERM);
  EXPECT_EQ("terminated\n", ReadUntil(out, "\n"));
  auto finished = ReadBothAndWait(launched);
  EXPECT_EQ(0u, finished.status.value);  // the signals no longer end it
  EXPECT_EQ("", finished.out + finished.err);
}

// A thread started before the subscription still takes the signals; it
// must pass them on, not die of them or swallow them.
TEST(PosixSignals, ThreadStartedBeforeTheSubscriptionPassesSignalsOn) {
  auto finished = RunToEnd(ChildRequest(
      {"sleeper", "subscribe", "raise:INT", "await:interrupt", "raise:TERM", "await:terminated", "out:done\\n"}));
  EXPECT_EQ(0u, finished.status.value) << finished.err;
  EXPECT_EQ("ready\ninterrupt\nterminated\ndone\n", finished.out);
}

// The second interrupt may come while the first is still pending and then
// merges with it; nothing is delivered more often than raised. Signals that
// are pending together reach the listening thread in the kernel's order, so
// only the counts are fixed.
TEST(PosixSignals, RepeatedSignalWhilePendingIsDeliveredOnceOrTwice) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto finished = RunToEnd(
        ChildRequest({"subscribe", "raise:INT", "raise:INT", "raise:HUP", "await:interrupt", "await:hangup"}));
    EXPECT_EQ(0u, finished.status.value) << finished.out << finished.err;
    ASSERT_TRUE(finished.out.starts_with("ready\n")) << finished.out;
    const auto count = [&](const std::string& line) {
      std::size_t n = 0;
      for (std::size_t at = finished.out.find(line); at != std::string::npos; at = finished.out.find(line, at + 1)) ++n;
      return n;
    };
    const std::size_t interrupts = count("interrupt\n");
    EXPECT_TRUE(interrupts == 1 || interrupts == 2) << finished.out;
    EXPECT_EQ(1u, count("hangup\n")) << finished.out;
    EXPECT_EQ(finished.out.size(), 6 + interrupts * 10 + 7) << finished.out;  // nothing else printed
  }
}

// ---- Leaks

// The child is the small "true" found through PATH, since only our side of
// each launch matters here; every tenth launch fails in the child's chdir.
TEST(PosixLeaks, ThousandLaunchesLeaveNoDescriptorAndNoZombie) {
  TempDir tmp;
  const auto good = programRequest("true");
  auto bad = good;
  bad.workingDirectory = tmp.Path("missing");
  // The first launch opens the null device for the children's standard input
  // and keeps it for the next ones: that one is not a leak.
  ASSERT_FALSE(RunToEnd(good).status.err);
  const std::set<int> before = openDescriptors();
  for (int i = 0; i < 1000; ++i) {
    if (i % 10 == 9) {
      ASSERT_NE("", launchError(bad));
      continue;
    }
    auto finished = RunToEnd(good);
    ASSERT_FALSE(finished.status.err) << finished.status.err.Text();
    ASSERT_EQ(0u, finished.status.value);
  }
  EXPECT_EQ(before, openDescriptors());
  siginfo_t info{};
  const int rc = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
  // ECHILD: no child at all; 0 with no pid: children, but none has ended.
  EXPECT_TRUE((rc < 0 && errno == ECHILD) || (rc == 0 && info.si_pid == 0)) << "an unreaped child is left";
}

}  // namespace
#endif  // _WIN32
