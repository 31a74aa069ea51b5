// End to end: the built program supervising the test binary as its child.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/base/format.h"
#include "test/child.h"
#include "test/supervisor_run.h"

namespace {
using supervisor_run::ChildConfig;
using supervisor_run::EmergencyConfig;
using supervisor_run::SupervisorLines;
using ::testing::ElementsAreArray;

std::string self() { return testing_child::SelfPath(); }
std::string argList(const std::vector<std::string>& steps) { return base::FormatList(testing_child::ChildArgs(steps)); }

// Restarts without waiting: a negative delay sleeps nothing and shows as a
// negative span.
std::string restartSection(int maxRestarts) {
  return "restart:\n  delay: -1\n  max_restarts: " + std::to_string(maxRestarts) + "\n  window: 3600\n";
}

std::vector<std::string> banner(const std::vector<std::string>& steps, int maxRestarts, const std::string& emergency) {
  return {"=== Model запущен ===",
          "Команда: " + self(),
          "Аргументы: " + argList(steps),
          "Рабочая директория: ",
          "Задержка перезапуска: -1 сек",
          "Код программного перезапуска: 10",
          "Лимит перезапусков: " + std::to_string(maxRestarts) + " за 3600 сек",
          "Команда аварийной остановки: " + emergency};
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(Supervisor, LimitExceededRunsEmergencyStopThenStops) {
  const std::vector<std::string> child{"out:hello\\n", "err:oops\\n", "exit:1"};
  const std::vector<std::string> emergency{"out:stopping\\n", "out:no line feed", "exit:0"};
  const auto outcome = supervisor_run::Run(ChildConfig(child, EmergencyConfig(emergency), restartSection(1)));
  EXPECT_EQ(0u, outcome.exitStatus);
  const std::vector<std::string> run = {
      ">>> Запуск процесса: " + self() + " " + argList(child),
      "Процесс запущен с PID: <pid>",
      "<<< Процесс (PID: <pid>) завершился с кодом 1 после работы <d>",
      "    └─ Анализ кода: Общая ошибка приложения",
      "📊 Статистика: жёстких перезапусков: 1/1, программных: 0",
  };
  EXPECT_THAT(SupervisorLines(outcome.lines),
              ElementsAreArray(concat({banner(child, 1, self() + " " + argList(emergency)), run,
                                       {"⏱️  Перезапуск через -1s..."}, run,
                                       {"⚠️  КРИТИЧЕСКАЯ ОШИБКА: Превышен лимит перезапусков (1 за 3600 сек)",
                                        "🛑 Выполнение аварийной остановки: " + self() + " " + argList(emergency),
                                        "✅ Аварийная остановка выполнена успешно", "=== Model остановлен ==="}})));
  // The emergency command's output, its unterminated last line included,
  // stands between the announcement and the result.
  const auto& lines = outcome.lines;
  const auto announced = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.find("🛑") != std::string::npos; });
  ASSERT_NE(lines.end(), announced);
  ASSERT_GE(std::distance(announced, lines.end()), 3);
  EXPECT_EQ("<t> [OUT] stopping", *(announced + 1));
  EXPECT_EQ("<t.ms> [OUT] no line feed", *(announced + 2));
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "<t> [OUT] hello"));
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "<t> [ERROR] oops"));
  // The log file has every line the console has.
  EXPECT_EQ(sorted(outcome.lines), sorted(outcome.logLines));
}

TEST(Supervisor, EmergencyStopOutcomes) {
  const std::vector<std::string> child{"exit:0"};
  const std::vector<std::string> failing{"out:cleaning up", "exit:3"};
  const std::string announce = "🛑 Выполнение аварийной остановки: " + self() + " " + argList(failing);
  const struct {
    const char* name;
    std::string application;
    std::vector<std::string> wantTail;
  } cases[] = {
      {"not configured, arguments alone count for nothing", "  emergency_stop_args: [ignored]\n",
       {"⚠️  Команда аварийной остановки не настроена"}},
      {"exit status", EmergencyConfig(failing),
       {announce, "❌ ОШИБКА при выполнении аварийной остановки: exit status 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A negative limit refuses the very first hard end, a clean exit included.
    const auto outcome = supervisor_run::Run(ChildConfig(child, c.application, restartSection(-1)));
    EXPECT_EQ(0u, outcome.exitStatus);
    const auto lines = SupervisorLines(outcome.lines);
    const std::vector<std::string> want = concat({
        {"Процесс запущен с PID: <pid>", "<<< Процесс (PID: <pid>) завершился успешно (код 0) после работы <d>",
         "📊 Статистика: жёстких перезапусков: 0/-1, программных: 0",
         "⚠️  КРИТИЧЕСКАЯ ОШИБКА: Превышен лимит перезапусков (-1 за 3600 сек)"},
        c.wantTail,
        {"=== Model остановлен ==="}});
    ASSERT_GE(lines.size(), want.size());
    EXPECT_THAT(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(want.size()), lines.end()),
                ElementsAreArray(want));
  }
}
}  // namespace
