// End to end: restart.stop_exit_codes and restart.max_delay with the test
// binary as a child that exits with chosen codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/observer/run_observer.h"
#include "internal/base/format.h"
#include "test/child.h"
#include "test/supervisor_run.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace {
using supervisor_run::ChildConfig;
using supervisor_run::SupervisorLines;
using ::testing::ElementsAreArray;

// The lines from the first run's end on, banner and launch lines left out.
std::vector<std::string> afterLaunch(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : SupervisorLines(lines)) {
    // The first line starting with "<<<" opens the gate, and from then on a non-empty `out` keeps
    // it open for every later line.
    if (line.rfind("<<<", 0) == 0 || !out.empty()) out.push_back(line);
  }
  // Restarts print launch lines again after the first run's end, so the gate above can't keep them
  // out; they are removed in a second pass, which leaves the expected lists free of them.
  std::erase_if(out, [](const std::string& line) {
    return line.rfind(">>> Запуск процесса", 0) == 0 || line == "Процесс запущен с PID: <pid>";
  });
  return out;
}

// Expected right after the end line for codes such as 3, 4 and 78. A run that ends with 0 gets no
// analysis line.
const std::string kUnknown = "    └─ Анализ кода: Неизвестная ошибка";
const std::string kStopped = "=== Model остановлен ===";
// For non-zero codes only: a run that ends with 0 is worded differently, so its case spells the
// line out.
std::string endLine(int code) {
  return "<<< Процесс (PID: <pid>) завершился с кодом " + std::to_string(code) + " после работы <d>";
}
std::string stopLine(const std::string& code) { return "⏹️  Код " + code + " завершает работу: перезапуска не будет"; }

// Each case runs korvalen to its own end and checks both the exit status and the full list of
// lines. In the third case the runs end with 4, 10 and 78: 4 counts as a hard restart (1/10), 10
// restarts without a statistics line, and 78 is listed, so it becomes korvalen's own exit status.
// In the POSIX pair, max_restarts -1 turns the first unmatched failure into the restart limit, so
// a death by SIGTERM and a plain exit with 143 give different exit statuses.
TEST(StopExitCodes, ListedCodeEndsSupervisionWithIt) {
  const struct {
    const char* name;
    std::vector<std::string> child;
    std::string restart;
    std::uint32_t exitStatus;
    std::vector<std::string> want;
  } cases[] = {
      {"a listed code: no restart, nothing counted", {"exit:3"}, "  stop_exit_codes: [3, 78]\n", 3,
       {endLine(3), kUnknown, stopLine("3"), kStopped}},
      {"code 0 listed: a clean end", {"exit:0"}, "  stop_exit_codes: [0]\n", 0,
       {"<<< Процесс (PID: <pid>) завершился успешно (код 0) после работы <d>", stopLine("0"), kStopped}},
      {"an unlisted code restarts, a soft one too, until a listed one", {"codes:runs:4,10,78"},
       "  stop_exit_codes: [3, 78]\n", 78,
       {endLine(4), kUnknown, "📊 Статистика: жёстких перезапусков: 1/10, программных: 0", "⏱️  Перезапуск через -1s...",
        endLine(10), "    └─ Анализ кода: ПРОГРАММНАЯ ПЕРЕЗАГРУЗКА (запрос приложения)",
        "🔄 Код 10: ПРОГРАММНАЯ ПЕРЕЗАГРУЗКА (не считается как сбой)", endLine(78), kUnknown, stopLine("78"), kStopped}},
#ifdef _WIN32
      // The test binary cannot end with a status from 2^31 up (it reads a
      // negative code as "no script"); the loader's tests take the negative form.
      {"Windows: a large code passes on whole", {"exit:2147483647"}, "  stop_exit_codes: [0x7fffffff]\n", 2147483647u,
       {"<<< Процесс (PID: <pid>) завершился с кодом 2147483647 после работы <d>", kUnknown, stopLine("2147483647"),
        kStopped}},
#else
      {"POSIX: a death by signal never matches", {"raise:TERM"}, "  stop_exit_codes: [143]\n  max_restarts: -1\n",  kr::kRestartLimitExitCode,
       {endLine(143), "    └─ Анализ кода: Процесс корректно завершён (SIGTERM)",
        "📊 Статистика: жёстких перезапусков: 0/-1, программных: 0",
        "⚠️  КРИТИЧЕСКАЯ ОШИБКА: Превышен лимит перезапусков (-1 за 60 сек)",
        "⚠️  Команда аварийной остановки не настроена", kStopped}},
      {"POSIX: the same code by exit matches", {"exit:143"}, "  stop_exit_codes: [143]\n  max_restarts: -1\n", 143,
       {endLine(143), "    └─ Анализ кода: Процесс корректно завершён (SIGTERM)", stopLine("143"), kStopped}},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `c.restart` continues the same restart mapping, so its keys must keep their two-space
    // indent.
    const auto outcome = supervisor_run::Run(ChildConfig(c.child, "", "restart:\n  delay: -1\n" + c.restart));
    EXPECT_EQ(c.exitStatus, outcome.exitStatus);
    // Order and length must both match, so one extra restart or statistics line fails the case.
    EXPECT_THAT(afterLaunch(outcome.lines), ElementsAreArray(c.want));
  }
}

// Code 0 is on the list, so the child's first clean exit ends the run without a stop signal. The
// hexadecimal 0x4d must come out in decimal, as 77.
TEST(StopExitCodes, BannerListsThem) {
  const auto outcome =
      supervisor_run::Run(ChildConfig({"exit:0"}, "", "restart:\n  stop_exit_codes: [0, 0x4d]\n  max_delay: 9\n"));
  const auto lines = SupervisorLines(outcome.lines);
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "Наибольшая задержка перезапуска: 9 сек"));
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "Коды завершения без перезапуска: [0 77]"));
}

// Quick failures double the wait up to max_delay; a soft restart inside the
// streak neither grows nor resets it; the limit counts as before.
TEST(MaxDelay, QuickFailuresWaitLongerUpToTheCap) {
  // The failures with code 1 wait 1 s, then 2 s, then 2 s again, where doubling would give 4 s
  // without the cap. The fourth goes past max_restarts 3 and ends the run. The hour-long window
  // keeps all of them counted together.
  const auto outcome = supervisor_run::Run(ChildConfig(
      {"codes:runs:1,10,1,1,1"}, "", "restart:\n  delay: 1\n  max_delay: 2\n  max_restarts: 3\n  window: 3600\n"));
  std::vector<std::string> policy;
  for (const auto& line : SupervisorLines(outcome.lines)) {
    // Only waits, soft restarts, statistics and the limit message are compared, so end and
    // analysis lines don't matter here.
    if (line.find("Перезапуск через") != std::string::npos || line.rfind("🔄", 0) == 0 ||
        line.find("Статистика") != std::string::npos || line.find("КРИТИЧЕСКАЯ") != std::string::npos)
      policy.push_back(line);
  }
  EXPECT_THAT(policy, ElementsAreArray({
                          "📊 Статистика: жёстких перезапусков: 1/3, программных: 0",
                          "⏱️  Перезапуск через 1s...",
                          "🔄 Код 10: ПРОГРАММНАЯ ПЕРЕЗАГРУЗКА (не считается как сбой)",
                          "📊 Статистика: жёстких перезапусков: 2/3, программных: 1",
                          "⏱️  Перезапуск через 2s...",
                          "📊 Статистика: жёстких перезапусков: 3/3, программных: 1",
                          "⏱️  Перезапуск через 2s...",
                          "📊 Статистика: жёстких перезапусков: 3/3, программных: 1",
                          "⚠️  КРИТИЧЕСКАЯ ОШИБКА: Превышен лимит перезапусков (3 за 3600 сек)",
                      }));
}

#ifndef _WIN32
// With max_delay set a stop ends the restart wait at once: an hour's wait
// that did not end would hold the test until its time-out.
TEST(MaxDelay, StopDuringTheWaitEndsItAtOnce) {
  const auto outcome = supervisor_run::Run(ChildConfig({"exit:1"}, "", "restart:\n  delay: 3600\n  max_delay: 7200\n"),
                                           [](std::int64_t pid, const auto& waitFor) {
                                             // Waiting for this line puts the signal inside the
                                             // restart wait and not in the child's run. The first
                                             // delay of 3600 s is below max_delay, so it shows
                                             // uncapped as 1h0m0s.
                                             waitFor("Перезапуск через 1h0m0s...");
                                             ::kill(static_cast<pid_t>(pid), SIGTERM);
                                           });
  // A requested stop gives 0, even though the last child ended with 1.
  EXPECT_EQ(0u, outcome.exitStatus);
  const auto lines = SupervisorLines(outcome.lines);
  // Must be an ASSERT: with fewer than three lines, `lines.end() - 3` below would be undefined
  // behaviour.
  ASSERT_GE(lines.size(), 3u);
  // `c_str()` gives all the elements of the braced list one type, which its deduction needs.
  EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
              ElementsAreArray({"Получен сигнал terminated", "Завершение работы korvalen...", kStopped.c_str()}));
  // Exactly one launch: the stop cancels the pending restart and does not merely cut its wait
  // short.
  EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind(">>> Запуск процесса", 0) == 0; }));
}
#endif
}  // namespace
