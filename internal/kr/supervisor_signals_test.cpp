// End to end on POSIX: stop signals sent to the running program with kill(2).
#ifndef _WIN32
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "internal/observer/run_observer.h"
#include "internal/base/format.h"
#include "test/child.h"
#include "test/running_korvalen.h"
#include "test/supervisor_run.h"

namespace {
using supervisor_run::ChildConfig;
using supervisor_run::SupervisorLines;
using supervisor_run::YamlQuote;
using ::testing::ElementsAreArray;

std::vector<std::string> afterBanner(const std::vector<std::string>& lines) {
  auto all = SupervisorLines(lines);
  return {all.begin() + std::min<std::ptrdiff_t>(8, static_cast<std::ptrdiff_t>(all.size())), all.end()};
}

const std::string kLaunch = ">>> Запуск процесса: ";
const std::string kPid = "Процесс запущен с PID: <pid>";

TEST(SupervisorSignals, StopDuringARunKillsTheChildAndEndsWithoutRestart) {
  const std::vector<std::string> child{"out:ready\\n", "sleep:60000"};
  const std::string launch = kLaunch + testing_child::SelfPath() + " " + base::FormatList(testing_child::ChildArgs(child));
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGINT, "interrupt"}, {SIGTERM, "terminated"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = supervisor_run::Run(ChildConfig(child, "", ""), [&](std::int64_t pid, const auto& waitFor) {
      waitFor("[OUT] ready");
      waitFor("Процесс запущен с PID");
      ::kill(static_cast<pid_t>(pid), c.signal);
    });
    EXPECT_EQ(0u, outcome.exitStatus);
    EXPECT_THAT(afterBanner(outcome.lines),
                ElementsAreArray({launch, kPid, std::string("Получен сигнал ") + c.name, std::string("Завершение работы korvalen..."),
                                  std::string("<<< Процесс (PID: <pid>) завершился с кодом 137 после работы <d>"),
                                  std::string("    └─ Анализ кода: завершён korvalen: остановка"),
                                  std::string("Получен сигнал остановки, перезапуск отменён"), std::string("=== Model остановлен ===")}));
  }
}

TEST(SupervisorSignals, StopDuringTheDelayLetsTheDelayRunOut) {
  const std::vector<std::string> child{"exit:1"};
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = supervisor_run::Run(ChildConfig(child, "", "restart:\n  delay: 1\n"),
                                           [](std::int64_t pid, const auto& waitFor) {
                                             waitFor("Перезапуск через 1s...");
                                             ::kill(static_cast<pid_t>(pid), SIGINT);
                                           });
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(0u, outcome.exitStatus);
  const auto lines = afterBanner(outcome.lines);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(lines.end() - 4, lines.end()),
              ElementsAreArray({"⏱️  Перезапуск через 1s...", "Получен сигнал interrupt", "Завершение работы korvalen...",
                                "=== Model остановлен ==="}));
}

// With a negative delay (no sleep) the failing launches repeat back to
// back: each gives its launch and error lines, none is counted, and a stop
// still ends the loop.
TEST(SupervisorSignals, StopWhileLaunchesKeepFailing) {
  const std::string config = "application:\n  command: no-such-program-korvalen\nrestart:\n  delay: -1\n";
  const auto outcome = supervisor_run::Run(config, [](std::int64_t pid, const auto& waitFor) {
    waitFor("ОШИБКА: Не удалось запустить процесс", 2);
    ::kill(static_cast<pid_t>(pid), SIGINT);
  });
  EXPECT_EQ(0u, outcome.exitStatus);
  const std::string launch = ">>> Запуск процесса: no-such-program-korvalen []";
  const std::string failed =
      "ОШИБКА: Не удалось запустить процесс: exec: \"no-such-program-korvalen\": executable file not found in $PATH";
  std::vector<std::string> lines;
  for (const auto& line : afterBanner(outcome.lines)) {
    if (line.rfind("Получен сигнал", 0) != 0 && line != "Завершение работы korvalen...") lines.push_back(line);
  }
  ASSERT_GE(lines.size(), 5u) << "at least two failed launches and the final line";
  EXPECT_EQ("=== Model остановлен ===", lines.back());
  lines.pop_back();
  // A launch that the stop overtook fails with the cancelled context instead.
  if (lines.back() == "ОШИБКА: Не удалось запустить процесс: context canceled") lines.back() = failed;
  ASSERT_EQ(0u, lines.size() % 2);
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    EXPECT_EQ(launch, lines[i]) << i;
    EXPECT_EQ(failed, lines[i + 1]) << i + 1;
  }
  const auto all = SupervisorLines(outcome.lines);
  EXPECT_EQ(1, std::count(all.begin(), all.end(), "Получен сигнал interrupt"));
}

// The file is read again and found the same: its line follows the hang-up's.
TEST(SupervisorSignals, HangupIsLoggedAndRereadsTheSameFile) {
  const std::vector<std::string> child{"out:ready\\n", "sleep:60000"};
  const auto outcome = supervisor_run::Run(ChildConfig(child, "", ""), [](std::int64_t pid, const auto& waitFor) {
    waitFor("[OUT] ready");
    waitFor("Процесс запущен с PID");
    ::kill(static_cast<pid_t>(pid), SIGHUP);
    waitFor("SIGHUP: перечитывание конфигурации...");
    ::kill(static_cast<pid_t>(pid), SIGINT);
  });
  const auto lines = afterBanner(outcome.lines);
  ASSERT_GE(lines.size(), 7u);
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 2, lines.begin() + 7),
              ElementsAreArray({"Получен сигнал hangup", "SIGHUP: перечитывание конфигурации...", "Конфигурация не изменилась",
                                "Получен сигнал interrupt", "Завершение работы korvalen..."}));
  EXPECT_EQ("=== Model остановлен ===", lines.back());
}

// A hang-up right before a stop used to take the only place in the signal
// queue, and the stop was lost. Each round is a korvalen of its own, since
// the stop ends it; the limit only bounds a round that went deaf.
TEST(SupervisorSignals, StopRightAfterAHangupAlwaysStops) {
  const std::filesystem::path dir = supervisor_run::Utf8Path(supervisor_run::FreshDirectory());
  supervisor_run::WriteFile(dir / "config.yaml", ChildConfig({"out:ready\\n", "sleep:60000"}, "", ""));
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    supervisor_run::Running korvalen(dir);
    ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
    ::kill(static_cast<pid_t>(korvalen.Pid()), SIGHUP);
    ::kill(static_cast<pid_t>(korvalen.Pid()), SIGTERM);
    ASSERT_TRUE(korvalen.WaitFor("=== Model остановлен ===", 1, std::chrono::seconds(5))) << korvalen.Output();
    EXPECT_EQ(0u, korvalen.Wait());
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// Signals korvalen has no use for end it with no word and orphan the tree
// by default: it ignores them, and its child gets them at their default.
TEST(SupervisorSignals, UnusedSignalsAreIgnoredHereAndDefaultInTheChild) {
  const int unused[] = {SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGRTMIN + 3};
  unsigned long long childIgnored = ~0ull;
  const auto outcome = supervisor_run::Run(ChildConfig({"sigstate", "sleep:60000"}, "", ""),
                                           [&](std::int64_t pid, const auto& waitFor) {
                                             waitFor("[OUT] SigIgn:");
                                             for (const int number : unused) ::kill(static_cast<pid_t>(pid), number);
                                             ::kill(static_cast<pid_t>(pid), SIGTERM);
                                           });
  EXPECT_EQ(0u, outcome.exitStatus) << outcome.errText;
  for (const auto& line : outcome.lines) {
    const auto at = line.find("[OUT] SigIgn:\t");
    if (at != std::string::npos) childIgnored = std::stoull(line.substr(at + 14), nullptr, 16);
  }
  for (const int number : unused) EXPECT_EQ(0u, (childIgnored >> (number - 1)) & 1) << number;
  EXPECT_EQ("=== Model остановлен ===", SupervisorLines(outcome.lines).back());
}

// A background process that inherited the child's stdout keeps the pipe
// open; the run must still end, with the child's own outcome.
TEST(SupervisorSignals, GrandchildHoldingThePipeDoesNotHoldTheRun) {
  const std::string config =
      "application:\n  command: sh\n  args: ['-c', 'sleep 30 & echo started; exit 3']\n"
      "restart:\n  max_restarts: -1\n";
  const auto outcome = supervisor_run::Run(config);
  EXPECT_EQ(kr::kRestartLimitExitCode, outcome.exitStatus);
  const auto lines = afterBanner(outcome.lines);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ("<<< Процесс (PID: <pid>) завершился с кодом 3 после работы <d>", lines[2]);
  EXPECT_EQ("=== Model остановлен ===", lines.back());
}
}  // namespace
#endif
