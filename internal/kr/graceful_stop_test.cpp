// End to end: a stop with stop_timeout asks the child first and kills it only
// at the deadline; a run ends only when the child's tree has ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#endif

#include "internal/observer/run_observer.h"
#include "internal/base/format.h"
#include "test/child.h"
#include "test/http_server.h"
#include "test/running_korvalen.h"
#include "test/supervisor_run.h"

namespace {
using supervisor_run::ChildConfig;
using supervisor_run::SupervisorLines;

const std::string kStopped = "=== Model остановлен ===";

// Soft restarts one after another, each child leaving a grandchild that
// listens on the same port: no child may find the port still held by the
// last one's grandchild. The grandchild closes its output first, so the end
// of the child's streams does not stand in for the end of its tree. The
// sixth run ends with a hard code, which the restart limit turns into the
// end of korvalen.
TEST(RunEnd, SoftRestartNeverFindsThePortOfTheLastRunHeld) {
  const std::string port = test_http::FreePort();
  const std::vector<std::string> child{"run-number:runs.txt", "port-free:" + port, "exit-at:runs.txt:6:3",
                                       "bg:close-std|hold-port:" + port + "|sleep:60000", "await-listening:" + port, "exit:10"};
  const auto outcome = supervisor_run::Run(ChildConfig(child, "", "restart:\n  max_restarts: -1\n"));
  EXPECT_EQ(kr::kRestartLimitExitCode, outcome.exitStatus);
  const auto all = SupervisorLines(outcome.lines);
  EXPECT_EQ(5, std::count(all.begin(), all.end(), "<<< Процесс (PID: <pid>) завершился с кодом 10 после работы <d>"));
  EXPECT_EQ(1, std::count(all.begin(), all.end(), "<<< Процесс (PID: <pid>) завершился с кодом 3 после работы <d>"));
  for (const auto& line : outcome.lines) EXPECT_EQ(std::string::npos, line.find(" held")) << line;
  EXPECT_EQ(kStopped, all.back());
}

#ifndef _WIN32
using supervisor_run::YamlQuote;
using ::testing::ElementsAreArray;

// The supervisor's lines from the PID line on.
std::vector<std::string> fromPidLine(const std::vector<std::string>& lines) {
  const auto all = SupervisorLines(lines);
  const auto pid = std::find(all.begin(), all.end(), "Процесс запущен с PID: <pid>");
  return {pid == all.end() ? all.end() : pid + 1, all.end()};
}

std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

std::string stopCommandConfig(const std::vector<std::string>& steps) {
  std::string yaml = "  stop_command: " + YamlQuote(testing_child::SelfPath()) + "\n  stop_args:\n";
  for (const auto& arg : testing_child::ChildArgs(steps)) yaml += "    - " + YamlQuote(arg) + "\n";
  return yaml;
}

const std::string kAskedTail = "; ожидание его завершения не более ";
const std::string kSecondTail = " (повторный Ctrl+C — немедленное завершение)";
const std::string kCancelled = "Получен сигнал остановки, перезапуск отменён";

void stopWith(int signal, std::int64_t pid, const supervisor_run::WaitFor& waitFor) {
  waitFor("[OUT] ready");
  waitFor("Процесс запущен с PID");
  ::kill(static_cast<pid_t>(pid), signal);
}

// The child traps the asking signal, writes its last line and ends with its
// own code, which the run reports; nothing is killed.
TEST(GracefulStop, ChildThatHandlesTheSignalEndsWithItsOwnCode) {
  const struct {
    const char* stopSignal;  // as configured; empty: the default
    const char* trapped;
    const char* sent;
  } cases[] = {{"", "TERM", "SIGTERM"}, {"QUIT", "QUIT", "SIGQUIT"}, {"sigusr1", "USR1", "SIGUSR1"}, {"2", "INT", "SIGINT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    const std::string script = std::string("trap 'echo flushed; exit 0' ") + c.trapped + "; echo ready; sleep 30 & wait";
    std::string config = "application:\n  command: sh\n  args: ['-c', " + YamlQuote(script) + "]\n  stop_timeout: 30\n";
    if (*c.stopSignal != '\0') config += std::string("  stop_signal: ") + c.stopSignal + "\n";
    const auto outcome = supervisor_run::Run(config, [](std::int64_t pid, const auto& waitFor) {
      stopWith(SIGTERM, pid, waitFor);
    });
    EXPECT_EQ(0u, outcome.exitStatus);
    const auto lines = fromPidLine(outcome.lines);
    EXPECT_THAT(lines, ElementsAreArray({std::string("Получен сигнал terminated"), std::string("Завершение работы korvalen..."),
                                         "⏳ Процессу (PID: <pid>) отправлен " + std::string(c.sent) + kAskedTail + "30s" + kSecondTail,
                                         std::string("<<< Процесс (PID: <pid>) завершился успешно (код 0) после работы <d>"),
                                         kCancelled, kStopped}));
    // The last line reached the console and the log before the run's end.
    for (const auto* printed : {&outcome.lines, &outcome.logLines}) {
      const auto flushed = indexOf(*printed, "<t> [OUT] flushed");
      ASSERT_LT(flushed, printed->size());
      EXPECT_LT(flushed, indexOf(*printed, "<T> [KORVALEN] <<< Процесс (PID: <pid>) завершился успешно (код 0) после работы <d>"));
      // The notice stands before the child's reply to the signal.
      EXPECT_LT(indexOf(*printed, "<T> [KORVALEN] ⏳ Процессу (PID: <pid>) отправлен " + std::string(c.sent) + kAskedTail +
                                      "30s" + kSecondTail),
                flushed);
    }
  }
}

// Whether the process `pid` is stopped (state T in /proc), read until it is
// or 30 s have passed.
bool awaitStopped(const std::string& pid) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    const std::string stat = supervisor_run::ReadFile("/proc/" + pid + "/stat");
    const auto closing = stat.rfind(')');
    if (closing != std::string::npos && stat.compare(closing, 3, ") T") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling /proc, no event to wait on
  }
  return false;
}

// A child frozen with SIGSTOP cannot act on the stop signal until it is
// continued: korvalen continues it, on a stop as on a restart now, so it
// ends by itself at once instead of being killed when stop_timeout runs out.
// The child freezes in its first run only.
TEST(GracefulStop, FrozenChildIsContinuedAndEndsByItself) {
  const std::string script =
      "trap 'echo flushed; exit 0' TERM; echo $$ > child.pid; echo ready; "
      "if [ ! -e frozen-once ]; then : > frozen-once; kill -STOP $$; fi; sleep 60 & wait";
  const std::string config =
      "application:\n  command: sh\n  args: ['-c', " + YamlQuote(script) + "]\n  stop_timeout: 60\n";
  const struct {
    const char* name;
    int asked;  // SIGUSR1: the restart's second run is then stopped
  } cases[] = {{"a stop", SIGTERM}, {"a restart now", SIGUSR1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path dir;
    bool frozen = false;
    std::chrono::steady_clock::time_point asked, firstRunEnded;
    const auto outcome = supervisor_run::RunWith(
        {"-config", "config.yaml"},
        [&](const std::filesystem::path& d) {
          dir = d;
          supervisor_run::WriteFile(d / "config.yaml", config);
        },
        [&](std::int64_t pid, const auto& waitFor) {
          waitFor("[OUT] ready");
          std::string childPid = supervisor_run::ReadFile(dir / "child.pid");
          childPid.erase(childPid.find_last_not_of("\n") + 1);
          frozen = awaitStopped(childPid);
          asked = std::chrono::steady_clock::now();
          ::kill(static_cast<pid_t>(pid), c.asked);
          if (c.asked == SIGUSR1) {
            waitFor("[OUT] ready", 2);
            firstRunEnded = std::chrono::steady_clock::now();
            ::kill(static_cast<pid_t>(pid), SIGTERM);
          }
        });
    if (c.asked != SIGUSR1) firstRunEnded = std::chrono::steady_clock::now();
    ASSERT_TRUE(frozen) << "the child never stopped itself";
    EXPECT_LT(firstRunEnded - asked, std::chrono::seconds(30)) << "waited for the deadline";
    EXPECT_EQ(0u, outcome.exitStatus);
    const auto lines = fromPidLine(outcome.lines);
    EXPECT_EQ(lines.end(), std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("⌛", 0) == 0; }));
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     "<<< Процесс (PID: <pid>) завершился успешно (код 0) после работы <d>"));
    EXPECT_LT(indexOf(outcome.lines, "<t> [OUT] flushed"), outcome.lines.size());
  }
}

TEST(GracefulStop, ChildThatIgnoresTheSignalIsKilledAtTheDeadline) {
  const std::string config =
      "application:\n  command: sh\n  args: ['-c', \"trap '' TERM; echo ready; while :; do sleep 0.05; done\"]\n"
      "  stop_timeout: 1\n";
  std::chrono::steady_clock::time_point asked;
  const auto outcome = supervisor_run::Run(config, [&](std::int64_t pid, const auto& waitFor) {
    stopWith(SIGINT, pid, waitFor);
    asked = std::chrono::steady_clock::now();
  });
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  EXPECT_EQ(0u, outcome.exitStatus);
  EXPECT_THAT(fromPidLine(outcome.lines),
              ElementsAreArray({std::string("Получен сигнал interrupt"), std::string("Завершение работы korvalen..."),
                                "⏳ Процессу (PID: <pid>) отправлен SIGTERM" + kAskedTail + "1s" + kSecondTail,
                                std::string("⌛ Процесс (PID: <pid>) не завершился за 1s, принудительное завершение"),
                                std::string("<<< Процесс (PID: <pid>) завершился с кодом 137 после работы <d>"),
                                std::string("    └─ Анализ кода: завершён korvalen: остановка"), kCancelled, kStopped}));
}

TEST(GracefulStop, SecondStopRequestKillsAtOnce) {
  const std::string config =
      "application:\n  command: sh\n  args: ['-c', \"trap '' TERM INT; echo ready; while :; do sleep 0.05; done\"]\n"
      "  stop_timeout: 60\n";
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = supervisor_run::Run(config, [](std::int64_t pid, const auto& waitFor) {
    stopWith(SIGTERM, pid, waitFor);
    waitFor("⏳ Процессу");
    ::kill(static_cast<pid_t>(pid), SIGINT);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(0u, outcome.exitStatus);
  EXPECT_THAT(fromPidLine(outcome.lines),
              ElementsAreArray({std::string("Получен сигнал terminated"), std::string("Завершение работы korvalen..."),
                                "⏳ Процессу (PID: <pid>) отправлен SIGTERM" + kAskedTail + "1m0s" + kSecondTail,
                                std::string("Получен сигнал interrupt"), std::string("Завершение работы korvalen..."),
                                std::string("Повторный сигнал остановки: процесс (PID: <pid>) завершается немедленно"),
                                std::string("<<< Процесс (PID: <pid>) завершился с кодом 137 после работы <d>"),
                                std::string("    └─ Анализ кода: завершён korvalen: остановка"), kCancelled, kStopped}));
}

// A hang-up in the same burst as the second stop never hides it.
TEST(GracefulStop, SecondStopBehindAHangupStillKillsAtOnce) {
  const std::string config =
      "application:\n  command: sh\n  args: ['-c', \"trap '' TERM INT HUP; echo ready; while :; do sleep 0.05; done\"]\n"
      "  stop_timeout: 30\n";
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = supervisor_run::Run(config, [](std::int64_t pid, const auto& waitFor) {
    stopWith(SIGTERM, pid, waitFor);
    waitFor("⏳ Процессу");
    ::kill(static_cast<pid_t>(pid), SIGHUP);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
  const auto lines = fromPidLine(outcome.lines);
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   "Повторный сигнал остановки: процесс (PID: <pid>) завершается немедленно"));
  EXPECT_EQ(kStopped, lines.back());
}

// The stop command asks instead of a signal; it learns the child's id from
// KORVALEN_CHILD_PID, and the child here ends when the command has run.
TEST(GracefulStop, StopCommandEndsTheApplicationAndKnowsItsPid) {
  const std::vector<std::string> child{"pid", "out:ready\\n", "await-file:stop.flag", "out:finishing\\n", "exit:0"};
  const std::vector<std::string> stop{"env:KORVALEN_CHILD_PID", "touch:stop.flag"};
  const auto outcome = supervisor_run::Run(ChildConfig(child, "  stop_timeout: 30\n" + stopCommandConfig(stop), ""),
                                           [](std::int64_t pid, const auto& waitFor) { stopWith(SIGTERM, pid, waitFor); });
  EXPECT_EQ(0u, outcome.exitStatus);
  EXPECT_THAT(fromPidLine(outcome.lines),
              ElementsAreArray({std::string("Получен сигнал terminated"), std::string("Завершение работы korvalen..."),
                                "⏳ Запущена команда остановки " + testing_child::SelfPath() + " " +
                                    base::FormatList(testing_child::ChildArgs(stop)) +
                                    " для процесса (PID: <pid>)" + kAskedTail + "30s" + kSecondTail,
                                std::string("<<< Процесс (PID: <pid>) завершился успешно (код 0) после работы <d>"),
                                kCancelled, kStopped}));
  std::string childPid, seenPid;
  for (const auto& line : outcome.lines) {
    if (line.rfind("<t> [OUT] pid ", 0) == 0) childPid = line.substr(14);
    else if (line.rfind("<t> [OUT] ", 0) == 0 && line.find_first_not_of("0123456789", 10) == std::string::npos) seenPid = line.substr(10);
  }
  EXPECT_FALSE(childPid.empty());
  EXPECT_EQ(childPid, seenPid);
  EXPECT_LT(indexOf(outcome.lines, "<t> [OUT] finishing"), outcome.lines.size());
}

// A stop command that hangs has the same deadline as the child: both are
// killed then, the command with what it started (here a `sleep` that holds
// its output open and would hold the stop for the stream grace), and its
// failure is logged before the run's end.
TEST(GracefulStop, HangingStopCommandIsKilledAtTheDeadline) {
  const std::string config = ChildConfig({"out:ready\\n", "sleep:60000"},
                                         "  stop_timeout: 1\n  stop_command: sh\n"
                                         "  stop_args: ['-c', 'echo asked; sleep 60 & wait']\n",
                                         "");
  std::chrono::steady_clock::time_point asked;
  const auto outcome = supervisor_run::Run(config, [&](std::int64_t pid, const auto& waitFor) {
    stopWith(SIGINT, pid, waitFor);
    asked = std::chrono::steady_clock::now();
  });
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(4500));
  EXPECT_THAT(fromPidLine(outcome.lines),
              ElementsAreArray({std::string("Получен сигнал interrupt"), std::string("Завершение работы korvalen..."),
                                "⏳ Запущена команда остановки sh [-c echo asked; sleep 60 & wait] для процесса (PID: <pid>)" +
                                    kAskedTail + "1s" + kSecondTail,
                                std::string("⌛ Процесс (PID: <pid>) не завершился за 1s, принудительное завершение"),
                                std::string("⚠️  Команда остановки завершилась с ошибкой: exit status 137"),
                                std::string("<<< Процесс (PID: <pid>) завершился с кодом 137 после работы <d>"),
                                std::string("    └─ Анализ кода: завершён korvalen: остановка"), kCancelled, kStopped}));
  EXPECT_LT(indexOf(outcome.lines, "<t> [OUT] asked"), outcome.lines.size());
}

// A request that cannot be made is said once, and the child is killed at
// once instead of being waited for.
TEST(GracefulStop, StopCommandThatCannotStartKillsAtOnce) {
  const std::string config = ChildConfig({"out:ready\\n", "sleep:60000"},
                                         "  stop_timeout: 60\n  stop_command: no-such-stop-korvalen\n", "");
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = supervisor_run::Run(config, [](std::int64_t pid, const auto& waitFor) { stopWith(SIGINT, pid, waitFor); });
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_THAT(fromPidLine(outcome.lines),
              ElementsAreArray({std::string("Получен сигнал interrupt"), std::string("Завершение работы korvalen..."),
                                std::string("⚠️  Не удалось попросить процесс (PID: <pid>) завершиться: exec: "
                                            "\"no-such-stop-korvalen\": executable file not found in $PATH; завершение немедленно"),
                                std::string("<<< Процесс (PID: <pid>) завершился с кодом 137 после работы <d>"),
                                std::string("    └─ Анализ кода: завершён korvalen: остановка"), kCancelled, kStopped}));
}

// The child and the stop command both print lines in two pieces while the
// stop runs: each has line writers of its own, so no line takes the piece of
// another (shared writers glued "chi" and "sto" into one line).
TEST(GracefulStop, StopCommandAndChildPrintingAtOnceKeepEveryLineWhole) {
  const std::string child =
      "echo ready; while [ ! -e stop.flag ]; do printf chi; sleep 0.01; printf 'ld\\n'; done; exit 0";
  const std::string stop =
      "i=0; while [ $i -lt 30 ]; do printf sto; sleep 0.01; printf 'p\\n'; i=$((i+1)); done; : > stop.flag";
  const std::string config = "application:\n  command: sh\n  args: ['-c', " + YamlQuote(child) +
                             "]\n  stop_timeout: 30\n  stop_command: sh\n  stop_args: ['-c', " + YamlQuote(stop) + "]\n";
  const auto outcome = supervisor_run::Run(config, [](std::int64_t pid, const auto& waitFor) { stopWith(SIGTERM, pid, waitFor); });
  int childLines = 0, stopLines = 0;
  for (const auto& line : outcome.lines) {
    if (line.rfind("<t> [OUT] ", 0) != 0) continue;
    const std::string text = line.substr(10);
    if (text == "ready") continue;
    EXPECT_TRUE(text == "child" || text == "stop") << line;
    (text == "child" ? childLines : stopLines)++;
  }
  EXPECT_EQ(30, stopLines);
  EXPECT_GT(childLines, 0);
}

// A stop command without stop_timeout is never run: the stop kills at once,
// as it always has; only the banner shows the key.
TEST(GracefulStop, WithoutTimeoutTheStopKillsAtOnce) {
  const std::vector<std::string> stop{"touch:stop.flag"};
  const auto outcome = supervisor_run::Run(ChildConfig({"out:ready\\n", "sleep:60000"}, stopCommandConfig(stop), ""),
                                           [](std::int64_t pid, const auto& waitFor) { stopWith(SIGINT, pid, waitFor); });
  const auto all = SupervisorLines(outcome.lines);
  EXPECT_EQ(1, std::count(all.begin(), all.end(),
                          "Команда остановки: " + testing_child::SelfPath() + " " + base::FormatList(testing_child::ChildArgs(stop))));
  EXPECT_THAT(fromPidLine(outcome.lines),
              ElementsAreArray({std::string("Получен сигнал interrupt"), std::string("Завершение работы korvalen..."),
                                std::string("<<< Процесс (PID: <pid>) завершился с кодом 137 после работы <d>"),
                                std::string("    └─ Анализ кода: завершён korvalen: остановка"), kCancelled, kStopped}));
}
#endif
}  // namespace
