// End to end on POSIX: what a stop, the child's own end and the
// supervisor's death do to the processes the child started.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "test/child.h"
#include "test/supervisor_run.h"

namespace {
using namespace std::chrono_literals;
using supervisor_run::ChildConfig;
using supervisor_run::SupervisorLines;

// Well below the 5 s that a stream held open by a leftover would cost, with
// room for the second a sanitizer build takes to exit (natively a stop takes
// about 10 ms).
constexpr auto kPrompt = 3s;

// A word that only this test's processes carry in their command line.
std::string uniqueTag(const std::string& what) {
  static std::atomic<int> counter{0};
  return "tag:" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// A file under /proc, or "" when its process is gone. Read with plain system
// calls: a stream would throw when the process ends in the middle.
std::string readProcFile(const std::string& path) {
  std::string content;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return content;
}

// Live processes whose arguments include `tag` (a zombie has none left).
std::vector<pid_t> processesWith(const std::string& tag) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (readProcFile("/proc/" + name + "/cmdline").find(tag + '\0') != std::string::npos) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// The session a process belongs to (the sixth field of /proc/PID/stat, after
// the command name in parentheses), or 0 when it is gone.
pid_t sessionOf(pid_t pid) {
  const std::string stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string state;
  pid_t parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  return session;
}

// The process carrying `tag` once it leads a session of its own, having left
// its parent's process group for good; 0 if that does not happen in time.
pid_t leftTheTreeWithin(const std::string& tag, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const pid_t pid : processesWith(tag)) {
      if (sessionOf(pid) == pid) return pid;
    }
    if (std::chrono::steady_clock::now() > deadline) return 0;
    std::this_thread::sleep_for(10ms);
  }
}

bool goneWithin(const std::string& tag, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!processesWith(tag).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Kills what a test left alive on purpose.
struct Reap {
  std::string tag;
  ~Reap() {
    for (const pid_t pid : processesWith(tag)) ::kill(pid, SIGKILL);
  }
};

// The child starts a grandchild that runs on, then says it is ready.
std::vector<std::string> childWithGrandchild(const std::string& spawnStep, const std::string& grandchildTag) {
  return {spawnStep + ":" + grandchildTag + "|sleep:60000", "out:ready\\n", "sleep:60000"};
}

struct Stopped {
  supervisor_run::Outcome outcome;
  std::chrono::steady_clock::duration afterSignal{};
};

// Runs korvalen until the child is ready and `alsoReady` holds, then sends
// SIGINT.
Stopped stopWhenReady(const std::string& config, const std::function<bool()>& alsoReady = [] { return true; }) {
  Stopped stopped;
  std::chrono::steady_clock::time_point signalled;
  stopped.outcome = supervisor_run::Run(config, [&](std::int64_t pid, const auto& waitFor) {
    waitFor("[OUT] ready");
    waitFor("Процесс запущен с PID");
    EXPECT_TRUE(alsoReady()) << "not ready within the limit; stopping all the same";
    signalled = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(pid), SIGINT);
  });
  stopped.afterSignal = std::chrono::steady_clock::now() - signalled;
  return stopped;
}

TEST(ProcessTree, StopEndsTheGrandchildAtOnce) {
  const std::string grandchild = uniqueTag("grandchild");
  const Reap reap{grandchild};
  const auto stopped = stopWhenReady(ChildConfig(childWithGrandchild("bg", grandchild), "", ""));
  EXPECT_EQ(0u, stopped.outcome.exitStatus);
  EXPECT_LT(stopped.afterSignal, kPrompt);
  EXPECT_TRUE(processesWith(grandchild).empty());
  const auto lines = SupervisorLines(stopped.outcome.lines);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(lines.end() - 4, lines.end()),
              ::testing::ElementsAre("<<< Процесс (PID: <pid>) завершился с кодом 137 после работы <d>",
                                     "    └─ Анализ кода: завершён korvalen: остановка",
                                     "Получен сигнал остановки, перезапуск отменён", "=== Model остановлен ==="));
}

// What the child leaves running is ended with its run, before the delay and
// the next launch, and the run does not wait for the leftover's output.
TEST(ProcessTree, LeftoversEndWithTheRun) {
  const std::string grandchild = uniqueTag("leftover");
  const Reap reap{grandchild};
  bool aliveAfterRun = true;
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = supervisor_run::Run(
      ChildConfig({"bg:" + grandchild + "|sleep:60000", "exit:3"}, "", "restart:\n  delay: 1\n  max_restarts: 1\n"),
      [&](std::int64_t, const auto& waitFor) {
        waitFor("Перезапуск через 1s...");
        aliveAfterRun = !processesWith(grandchild).empty();
      });
  EXPECT_FALSE(aliveAfterRun);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s + 2 * kPrompt);
  EXPECT_TRUE(processesWith(grandchild).empty());
  const auto lines = SupervisorLines(outcome.lines);
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "<<< Процесс (PID: <pid>) завершился с кодом 3 после работы <d>"));
}

// A process that left the child's group on purpose is not the child's tree.
TEST(ProcessTree, ProcessInANewSessionSurvivesTheStop) {
  const std::string daemon = uniqueTag("daemon");
  const Reap reap{daemon};
  // The stop must come after the daemon has left the child's group, or the
  // group kill rightly takes it along.
  const auto stopped = stopWhenReady(ChildConfig(childWithGrandchild("leave", daemon), "", ""),
                                     [&] { return leftTheTreeWithin(daemon, 30s) != 0; });
  EXPECT_EQ(0u, stopped.outcome.exitStatus);
  EXPECT_EQ(1u, processesWith(daemon).size());
}

TEST(ProcessTree, ChildDiesWithTheSupervisor) {
  const std::string child = uniqueTag("child");
  const Reap reap{child};
  bool gone = false;
  supervisor_run::Run(ChildConfig({child, "out:ready\\n", "sleep:60000"}, "", ""),
                      [&](std::int64_t pid, const auto& waitFor) {
                        waitFor("[OUT] ready");
                        ASSERT_EQ(1u, processesWith(child).size());
                        ::kill(static_cast<pid_t>(pid), SIGKILL);
                        gone = goneWithin(child, kPrompt);
                      });
  EXPECT_TRUE(gone);
}

// Switched off, only the child is killed: the grandchild runs on, and the
// stop waits out the grace of the stream it holds.
TEST(ProcessTree, SwitchedOffOnlyTheChildIsKilled) {
  const std::string grandchild = uniqueTag("kept");
  const Reap reap{grandchild};
  const auto stopped = stopWhenReady(
      ChildConfig(childWithGrandchild("bg", grandchild), "  kill_process_tree: false\n", ""));
  EXPECT_EQ(0u, stopped.outcome.exitStatus);
  EXPECT_EQ(1u, processesWith(grandchild).size());
  EXPECT_GE(stopped.afterSignal, 4s);
}
}  // namespace
#endif
