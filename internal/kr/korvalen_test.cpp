// End to end: the built program supervising the test binary as its child.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/base/format.h"
#include "internal/observer/run_observer.h"
#include "test/child.h"
#include "test/supervisor_run.h"

namespace {
using supervisor_run::ChildConfig;
using supervisor_run::EmergencyConfig;
using supervisor_run::SupervisorLines;
using ::testing::ElementsAreArray;

// "codes:FILE:A,B,C": the n-th run (counted in FILE, in the supervisor's
// directory) exits with the n-th code; the last code repeats.
const testing_child::StepRegistration codesStep("codes", [](const std::string& arg) -> std::optional<int> {
  // `arg` is what follows the step's name: for "codes:runs:42,10" it is "runs:42,10", so the
  // counter file is `runs` and the codes are "42,10".
  const auto colon = arg.find(':');
  const std::string file = arg.substr(0, colon);
  // Stays 0 when the file is not there yet, which makes the first run take the first code.
  int runs = 0;
  std::ifstream(file) >> runs;
  // The reading stream above is a temporary, closed before this one truncates the file. The next
  // run reads the raised count.
  std::ofstream(file, std::ios::trunc) << runs + 1;
  std::istringstream codes(arg.substr(colon + 1));
  std::string code;
  // Reads up to runs + 1 codes. With "42,10" the second run (runs = 1) reads 42, then 10. A third
  // run reads both again, and its next getline fails at the end of the text without touching
  // `code`, so 10 stays. That holds only while the list does not end in a comma, which would leave
  // `code` empty and make stoi throw.
  for (int i = 0; i <= runs && std::getline(codes, code, ',');) ++i;
  return std::stoi(code);
});

std::string self() { return testing_child::SelfPath(); }
// Goes through the same ChildArgs as the child's command line, so the expected text follows when
// the form of a step's arguments changes.
std::string argList(const std::vector<std::string>& steps) { return base::FormatList(testing_child::ChildArgs(steps)); }

// Restarts without waiting: a negative delay sleeps nothing and shows as a
// negative span.
std::string restartSection(int maxRestarts) {
  // Ends after a complete line of the section, so a caller can append further keys with the same
  // two-space indent, as the soft code and the second DELAY below do.
  return "restart:\n  delay: -1\n  max_restarts: " + std::to_string(maxRestarts) + "\n  window: 3600\n";
}

// Fits only configurations made with restartSection, without a working directory and with the soft
// code left at 10, since those lines are fixed here. `emergency` is the command, a space and the
// argument list, so with nothing configured it is " []".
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

#ifdef _WIN32
// The system's own part of the message for a command that is not found; it differs only in how
// PATH is written.
const char* const kNotFoundInPath = "executable file not found in %PATH%";
#else
const char* const kNotFoundInPath = "executable file not found in $PATH";
#endif

// Takes a copy, so the caller's lines keep their order. Two sorted lists are equal when they hold
// the same lines equally often, whatever order each output got them in.
std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// With a limit of 1 the first exit with code 1 is restarted and the second is refused, so the
// child runs exactly twice before the emergency stop.
TEST(Supervisor, LimitExceededRunsEmergencyStopThenStops) {
  const std::vector<std::string> child{"out:hello\\n", "err:oops\\n", "exit:1"};
  const std::vector<std::string> emergency{"out:stopping\\n", "out:no line feed", "exit:0"};
  const auto outcome = supervisor_run::Run(ChildConfig(child, EmergencyConfig(emergency), restartSection(1)));
  EXPECT_EQ(kr::kRestartLimitExitCode, outcome.exitStatus);
  // Serves for both runs: the refused end is not added to the count, so the statistics read 1/1
  // the second time too.
  const std::vector<std::string> run = {
      ">>> Запуск процесса: " + self() + " " + argList(child),
      "Процесс запущен с PID: <pid>",
      "<<< Процесс (PID: <pid>) завершился с кодом 1 после работы <d>",
      "    └─ Анализ кода: Общая ошибка приложения",
      "📊 Статистика: жёстких перезапусков: 1/1, программных: 0",
  };
  // An exact match in order, so an extra supervisor line fails as well. Output of the child and of
  // the emergency command is not in this list and is checked on the raw lines below.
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
  // Must be fatal: the next two checks read the two lines after the announcement, which would lie
  // past the end if it stood last.
  ASSERT_GE(std::distance(announced, lines.end()), 3);
  EXPECT_EQ("<t> [OUT] stopping", *(announced + 1));
  // The line without a line feed carries a different time stamp form from the finished line before
  // it.
  EXPECT_EQ("<t.ms> [OUT] no line feed", *(announced + 2));
  // One line for each of the two runs; what the child writes to its error stream is marked
  // [ERROR].
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "<t> [OUT] hello"));
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "<t> [ERROR] oops"));
  // The log file has every line the console has.
  EXPECT_EQ(sorted(outcome.lines), sorted(outcome.logLines));
}

// Soft restarts follow at once, are never counted against the limit, and
// the analysis row for 10 does not follow the configured soft code.
TEST(Supervisor, SoftRestartsFollowAtOnceAndNeverCount) {
  const std::string analysisSoft = "    └─ Анализ кода: ПРОГРАММНАЯ ПЕРЕЗАГРУЗКА (запрос приложения)";
  // In the first case the codes give two soft ends, with no waiting line between them, then a hard
  // end with code 1, counted as 1/1. The list is then used up, so the fourth run ends with 1 again
  // and goes over the limit.
  const struct {
    const char* name;
    std::string codes;
    // The whole restart section. In the second case a limit of -1 refuses the first hard end, so
    // code 10 stops supervision there although its analysis row still calls it a soft restart.
    std::string restart;
    std::vector<std::string> want;  // end lines, analysis and policy lines, in order
  } cases[] = {
      {"default soft code 10", "codes:runs:10,10,1",
       restartSection(1),
       {"<<< Процесс (PID: <pid>) завершился с кодом 10 после работы <d>", analysisSoft,
        "🔄 Код 10: ПРОГРАММНАЯ ПЕРЕЗАГРУЗКА (не считается как сбой)",
        "<<< Процесс (PID: <pid>) завершился с кодом 10 после работы <d>", analysisSoft,
        "🔄 Код 10: ПРОГРАММНАЯ ПЕРЕЗАГРУЗКА (не считается как сбой)",
        "<<< Процесс (PID: <pid>) завершился с кодом 1 после работы <d>", "    └─ Анализ кода: Общая ошибка приложения",
        "📊 Статистика: жёстких перезапусков: 1/1, программных: 2", "⏱️  Перезапуск через -1s...",
        "<<< Процесс (PID: <pid>) завершился с кодом 1 после работы <d>", "    └─ Анализ кода: Общая ошибка приложения",
        "📊 Статистика: жёстких перезапусков: 1/1, программных: 2",
        "⚠️  КРИТИЧЕСКАЯ ОШИБКА: Превышен лимит перезапусков (1 за 3600 сек)",
        "⚠️  Команда аварийной остановки не настроена"}},
      {"soft code 42: 42 is soft, 10 is hard", "codes:runs:42,10",
       restartSection(-1) + "  soft_restart_code: 42\n",
       {"<<< Процесс (PID: <pid>) завершился с кодом 42 после работы <d>", "    └─ Анализ кода: Неизвестная ошибка",
        "🔄 Код 42: ПРОГРАММНАЯ ПЕРЕЗАГРУЗКА (не считается как сбой)",
        "<<< Процесс (PID: <pid>) завершился с кодом 10 после работы <d>", analysisSoft,
        "📊 Статистика: жёстких перезапусков: 0/-1, программных: 1",
        "⚠️  КРИТИЧЕСКАЯ ОШИБКА: Превышен лимит перезапусков (-1 за 3600 сек)",
        "⚠️  Команда аварийной остановки не настроена"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases count in a file named `runs`, so each needs a directory without one: a count left
    // over would skip codes.
    const auto outcome = supervisor_run::Run(ChildConfig({c.codes}, "", c.restart));
    EXPECT_EQ(kr::kRestartLimitExitCode, outcome.exitStatus);
    std::vector<std::string> got;
    for (const auto& line : SupervisorLines(outcome.lines)) {
      // Drops the banner and the start lines but keeps each kind of line a restart decision
      // prints. A waiting line after a soft end, or an unexpected warning, therefore still breaks
      // the exact match.
      if (line.rfind("<<<", 0) == 0 || line.rfind("    └─", 0) == 0 || line.find("Статистика") != std::string::npos ||
          line.find("Перезапуск через") != std::string::npos || line.find("🔄") != std::string::npos ||
          line.find("⚠️") != std::string::npos)
        got.push_back(line);
    }
    EXPECT_THAT(got, ElementsAreArray(c.want));
    // The filter above drops the closing line, so it is looked up in the unfiltered list.
    EXPECT_EQ("=== Model остановлен ===", SupervisorLines(outcome.lines).back());
  }
}

TEST(Supervisor, EmergencyStopOutcomes) {
  const std::vector<std::string> child{"exit:0"};
  // The output has no line feed at its end, so the result line must still come out as a line of
  // its own after it.
  const std::vector<std::string> failing{"out:cleaning up", "exit:3"};
  const std::string announce = "🛑 Выполнение аварийной остановки: " + self() + " " + argList(failing);
  const struct {
    const char* name;
    // Extra lines for the application section, indented to match it.
    std::string application;
    // What stands between the limit message and the closing line.
    std::vector<std::string> wantTail;
  } cases[] = {
      {"not configured, arguments alone count for nothing", "  emergency_stop_args: [ignored]\n",
       {"⚠️  Команда аварийной остановки не настроена"}},
      {"exit status", EmergencyConfig(failing),
       {announce, "❌ ОШИБКА при выполнении аварийной остановки: exit status 3"}},
      {"not found", "  emergency_stop_command: no-such-program-korvalen\n  emergency_stop_args: [a, b]\n",
       {"🛑 Выполнение аварийной остановки: no-such-program-korvalen [a b]",
        std::string("❌ ОШИБКА при выполнении аварийной остановки: exec: \"no-such-program-korvalen\": ") + kNotFoundInPath}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A negative limit refuses the very first hard end, a clean exit included.
    const auto outcome = supervisor_run::Run(ChildConfig(child, c.application, restartSection(-1)));
    // Whether the emergency stop worked or not, the application is down.
    EXPECT_EQ(kr::kRestartLimitExitCode, outcome.exitStatus);
    const auto lines = SupervisorLines(outcome.lines);
    // Only the end of the output is compared, because the banner shows the emergency command and
    // so differs from case to case.
    const std::vector<std::string> want = concat({
        {"Процесс запущен с PID: <pid>", "<<< Процесс (PID: <pid>) завершился успешно (код 0) после работы <d>",
         "📊 Статистика: жёстких перезапусков: 0/-1, программных: 0",
         "⚠️  КРИТИЧЕСКАЯ ОШИБКА: Превышен лимит перезапусков (-1 за 3600 сек)"},
        c.wantTail,
        {"=== Model остановлен ==="}});
    // Fatal, since with fewer lines the iterator below would start before the first one.
    ASSERT_GE(lines.size(), want.size());
    EXPECT_THAT(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(want.size()), lines.end()),
                ElementsAreArray(want));
  }
}

// A key given twice is told right after the banner, on the console and in
// the log, before the first start.
TEST(Supervisor, KeyGivenTwiceIsToldAfterTheBanner) {
  const std::vector<std::string> child{"exit:0"};
  // Key names match whatever their case, and the warnings give them in lower case. Both spellings
  // carry the same value, so the banner does not depend on which one wins.
  const auto outcome = supervisor_run::Run(ChildConfig(
      child, "  Kill_Process_Tree: true\n  kill_process_tree: true\n", restartSection(-1) + "  DELAY: -1\n"));
  const std::vector<std::string> want = concat(
      {banner(child, -1, " []"),
       {"⚠️  Ключ application.kill_process_tree задан дважды; действует последний",
        "⚠️  Ключ restart.delay задан дважды; действует последний",
        ">>> Запуск процесса: " + self() + " " + argList(child)}});
  // The same check for the console and for the log file.
  for (const auto* printed : {&outcome.lines, &outcome.logLines}) {
    const auto lines = SupervisorLines(*printed);
    ASSERT_GE(lines.size(), want.size());
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(want.size())),
                ElementsAreArray(want));
  }
}

// Cyrillic in the config path, the program path, the working directory and
// the arguments, all the way to the child and back.
TEST(Supervisor, CyrillicPathsAndArgumentsWorkEndToEnd) {
#ifdef _WIN32
  const std::string program = "..\\Программы\\дочерний процесс.exe";
#else
  // Relative to the child's working directory, not the supervisor's: from `Рабочая папка` the ".."
  // leads back to the test directory, where the copy is put.
  const std::string program = "../Программы/дочерний процесс";
#endif
  // The last argument holds a quote and ends in a backslash, which on a Windows command line would
  // escape the closing quote if passed on as it is.
  const std::vector<std::string> args = {"--child", "cwd", "argv", "Привет, мир", "кавычка \" и \\ слеш\\"};
  std::string config = "application:\n  command: " + supervisor_run::YamlQuote(program) +
                       "\n  working_directory: 'Рабочая папка'\n  args:\n";
  for (const auto& arg : args) config += "    - " + supervisor_run::YamlQuote(arg) + "\n";
  // No delay is set, as the limit of -1 refuses the first end and no wait comes up.
  config += "restart:\n  max_restarts: -1\n";
  const auto outcome = supervisor_run::RunWith(
      {"-config", "Настройки/конфиг.yaml"}, [&](const std::filesystem::path& dir) {
        supervisor_run::WriteFile(dir / supervisor_run::Utf8Path("Настройки/конфиг.yaml"), config);
        std::filesystem::create_directories(dir / supervisor_run::Utf8Path("Рабочая папка"));
        // Cuts off the three leading bytes, the two dots and the separator, which gives the path
        // seen from the test directory.
        const auto copy = dir / supervisor_run::Utf8Path(program.substr(3));
        // copy_file does not create missing directories.
        std::filesystem::create_directories(copy.parent_path());
        std::filesystem::copy_file(supervisor_run::Utf8Path(testing_child::SelfPath()), copy);
      });
  EXPECT_EQ(kr::kRestartLimitExitCode, outcome.exitStatus) << outcome.errText;
  const auto& lines = outcome.lines;
  // Compares whole raw lines, stamp and mark included, and wants each exactly once.
  const auto has = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line) == 1; };
  EXPECT_TRUE(has("<T> [KORVALEN] >>> Запуск процесса: " + program + " " + base::FormatList(args)));
  EXPECT_TRUE(has("<t> [OUT] \"Привет, мир\""));
  // The child prints its arguments quoted and escaped, and the C++ literal escapes that once more.
  EXPECT_TRUE(has("<t> [OUT] \"кавычка \\\" и \\\\ слеш\\\\\""));
  EXPECT_TRUE(has("<T> [KORVALEN] <<< Процесс (PID: <pid>) завершился успешно (код 0) после работы <d>"));
  // Only the end is compared, since the directory above it is the test's own.
  const auto cwd = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with("Рабочая папка"); });
  EXPECT_NE(lines.end(), cwd) << "the child's working directory";
  EXPECT_EQ(sorted(outcome.lines), sorted(outcome.logLines));
}
}  // namespace
