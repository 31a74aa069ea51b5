// End to end: -status against a korvalen running (or not) in a folder, and
// -check on configurations good and bad.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

#include "test/child.h"
#include "test/running_korvalen.h"
#include "test/supervisor_run.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using supervisor_run::ChildConfig;
using supervisor_run::Outcome;
using supervisor_run::Running;
using supervisor_run::RunWith;
using supervisor_run::WaitForFile;
using supervisor_run::WriteFile;

// A fresh directory for one test, removed with it. Declare it before the Running that works in it:
// locals are destroyed in reverse order, so korvalen is killed and waited for before its folder
// goes. The member order counts as well, because path is built from name.
struct Folder {
  std::string name = supervisor_run::FreshDirectory();
  fs::path path = supervisor_run::Utf8Path(name);
  ~Folder() {
    std::error_code ignored;
    // The overload with an error code does not throw for a file that cannot be removed; an
    // exception leaving a destructor would end the whole test program.
    fs::remove_all(path, ignored);
  }
};

void noFiles(const fs::path&) {}

// Runs a second korvalen that asks about the folder given by -dir, so the directory RunWith makes
// for it can stay empty.
Outcome status(const std::string& folder, bool json = false) {
  std::vector<std::string> args = {"-status", "-dir", folder};
  if (json) args.push_back("-json");
  return RunWith(args, noFiles);
}

// -json's object, from the one line it prints.
json statusJson(const std::string& folder, std::uint32_t wantExit) {
  const Outcome outcome = status(folder, true);
  EXPECT_EQ(wantExit, outcome.exitStatus) << outcome.errText;
  EXPECT_EQ(1u, outcome.lines.size());
  // Both failures come back as something other than an object: null here for a wrong number of
  // lines, and a discarded value below, where parsing is told not to throw. Callers assert
  // is_object() before they look up keys, as a lookup by key in a const non-object throws.
  if (outcome.lines.size() != 1) return json();
  return json::parse(outcome.lines[0], nullptr, false);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

// A running child, then the same folder once korvalen was killed: the file
// it left reads as not running, with its last state; the text and the JSON
// tell the same.
TEST(Status, RunningChildThenAKilledKorvalensFile) {
  Folder dir;
  WriteFile(dir.path / "config.yaml", ChildConfig({"out:ready\\n", "sleep:600000"}, "", ""));
  Running korvalen(dir.path);
  // Two waits, because the child's output and the state file reach the test by separate ways: the
  // line shows that the child has started, the file that its state was recorded for -status to
  // read.
  ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
  ASSERT_TRUE(WaitForFile(dir.path / "korvalen.state", "\"running\""));

  const Outcome text = status(dir.name);
  EXPECT_EQ(0u, text.exitStatus) << text.errText;
  EXPECT_EQ("", text.errText);
  const json state = statusJson(dir.name, 0);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(true, state["running"]);
  EXPECT_EQ(korvalen.Pid(), state["pid"]);
  EXPECT_EQ("running", state["child"]["state"]);
  EXPECT_EQ(1, state["child"]["launch"]);
  EXPECT_EQ(0, state["restarts"]["hard"]);
  // No run has ended yet, so the key is left out altogether. It is tested with contains, since []
  // on a const object must not be given a missing key.
  EXPECT_FALSE(state.contains("last_end"));
  const std::string summary = joined(text.lines);
  // The comma after the PID is part of the match, so an expected 123 is not satisfied by 1234.
  EXPECT_TRUE(summary.starts_with("korvalen: работает, PID " + std::to_string(korvalen.Pid()) + ", ")) << summary;
  // Takes the child's PID from the JSON report and looks for it in the text one, which ties the
  // two separate -status runs to the same child.
  EXPECT_NE(std::string::npos,
            summary.find("Приложение: работает, PID " + std::to_string(state["child"]["pid"].get<std::int64_t>())))
      << summary;
  EXPECT_NE(std::string::npos, summary.find("Перезапуски: soft 0, hard 0, health 0")) << summary;

  korvalen.Kill();
  // Kill does not wait for the process to go. Without this wait the next -status could still find
  // korvalen running and exit 0.
  korvalen.Wait();
  const Outcome left = status(dir.name);
  // Exit status 3 stands for no korvalen running here, whether or not it left a file behind.
  EXPECT_EQ(3u, left.exitStatus);
  ASSERT_FALSE(left.lines.empty());
  // Guards lines[1] below, which would otherwise be read past the end.
  ASSERT_GE(left.lines.size(), 2u);
  EXPECT_TRUE(left.lines[0].starts_with("korvalen: не запущен")) << left.lines[0];
  // The child's state is the record's, dated, not the present's.
  EXPECT_TRUE(left.lines[1].starts_with("Приложение по последней записи от ")) << left.lines[1];
  // "назад" means "ago": an age counted up to now would present the old record as current.
  EXPECT_EQ(std::string::npos, joined(left.lines).find("назад")) << joined(left.lines);
  const json leftState = statusJson(dir.name, 3);
  // Only this value tells of the present. The PID and the child's state below still come from the
  // file, which a killed korvalen had no chance to update.
  EXPECT_EQ(false, leftState["running"]);
  EXPECT_EQ(korvalen.Pid(), leftState["pid"]);
  EXPECT_EQ("running", leftState["child"]["state"]);
}

// A child that ended and waits out the restart delay: korvalen runs, its
// child does not.
TEST(Status, RestartWait) {
  Folder dir;
  // The child exits at once with code 3, and the long delay keeps korvalen in its waiting state
  // while both -status runs look at it.
  WriteFile(dir.path / "config.yaml", ChildConfig({"exit:3"}, "", "restart:\n  delay: 600\n"));
  Running korvalen(dir.path);
  ASSERT_TRUE(korvalen.WaitFor("Перезапуск через"));
  ASSERT_TRUE(WaitForFile(dir.path / "korvalen.state", "\"waiting\""));
  const Outcome text = status(dir.name);
  // Exit status 1: korvalen is up but its child is not, unlike the 0 for a running child and the 3
  // for no korvalen.
  EXPECT_EQ(1u, text.exitStatus);
  const json state = statusJson(dir.name, 1);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ("waiting", state["child"]["state"]);
  EXPECT_EQ("restart_delay", state["wait"]["reason"]);
  // The 3 is the child's own code from "exit:3" and has nothing to do with the exit status of
  // -status.
  EXPECT_EQ(3, state["last_end"]["code"]);
  // The restart is counted while it is still being waited for, before a second run exists.
  EXPECT_EQ(1, state["restarts"]["hard"]);
  const std::string summary = joined(text.lines);
  EXPECT_NE(std::string::npos, summary.find("Приложение: ждёт перезапуска")) << summary;
  EXPECT_NE(std::string::npos, summary.find("Последнее завершение: код 3 ")) << summary;
  EXPECT_NE(std::string::npos, summary.find("(restart_delay)")) << summary;
}

// Separates two failures by exit status: 3 when there is no state file or folder to read, 4 when a
// file is there but is not a state record. With -json the first still prints an object, so a
// script gets an answer, while the second leaves standard output empty.
TEST(Status, NothingToShow) {
  const struct {
    const char* name;
    std::string stateFile;  // written as korvalen.state; empty: none
    std::vector<std::string> extra;
    std::uint32_t wantExit;
    std::string wantOut;  // the first line; empty: none at all
  } cases[] = {
      {"no korvalen, no file", "", {}, 3, ""},
      {"no korvalen, no file, as JSON", "", {"-json"}, 3, "{\"running\":false}"},
      {"a folder that does not exist", "", {"-dir", "no/such/folder"}, 3, ""},
      {"a damaged file", "{\"pid\": 12", {}, 4, ""},
      {"a damaged file, as JSON", "{\"pid\": 12", {"-json"}, 4, ""},
      {"a foreign file", "{\"name\": \"something else\"}", {}, 4, ""},
      // Deeper than any state file nests: refused, not walked (a stack's end).
      {"nested 50,000 deep", "{\"pid\": 1, \"x\": " + std::string(50000, '[') + std::string(50000, ']') + "}", {}, 4, ""},
      {"nested 50,000 deep, as JSON", std::string(50000, '[') + std::string(50000, ']'), {"-json"}, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-status"};
    // Without -dir the run looks in its own working directory, which is where the callback below
    // puts the file. The case with a missing folder adds its own -dir.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome outcome = RunWith(args, [&](const fs::path& dir) {
      if (!c.stateFile.empty()) WriteFile(dir / "korvalen.state", c.stateFile);
    });
    EXPECT_EQ(c.wantExit, outcome.exitStatus);
    // A reason is expected on standard error in each case, even where the JSON object is printed.
    EXPECT_NE("", outcome.errText);
    if (c.wantOut.empty()) {
      EXPECT_TRUE(outcome.lines.empty()) << joined(outcome.lines);
    } else {
      EXPECT_EQ(std::vector<std::string>{c.wantOut}, outcome.lines);
    }
    EXPECT_FALSE(outcome.logExists);
  }
}

// A command that is there: the test binary itself.
std::string runnable() { return "application:\n  command: " + supervisor_run::YamlQuote(testing_child::SelfPath()) + "\n"; }

// An unknown key does not fail the check, while a bad value or a missing command does. The added "
// stop_timout" line keeps the two-space indent so that it still falls under the application
// section runnable() opens.
TEST(Check, PrintsTheBannerAndStartsNothing) {
  const struct {
    const char* name;
    std::string config;
    std::uint32_t wantExit;
    std::string wantLastLine;  // of standard output; empty: nothing printed
    std::string wantErr;       // a part of standard error
  } cases[] = {
      {"a good file", runnable(), 0, "Конфигурация в порядке", ""},
      {"a typo", runnable() + "  stop_timout: 5\n", 0, "Конфигурация в порядке", ""},
      {"a bad value", "application:\n  command: x\nrestart:\n  delay: soon\n", 1, "",
       "Не удалось загрузить конфигурацию: ошибка парсинга конфига: "},
      {"no command", "restart:\n  delay: 1\n", 1, "", "application.command не указан в конфигурации"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome =
        RunWith({"-check", "-config", "c.yaml"}, [&](const fs::path& dir) { WriteFile(dir / "c.yaml", c.config); });
    EXPECT_EQ(c.wantExit, outcome.exitStatus);
    EXPECT_NE(std::string::npos, outcome.errText.find(c.wantErr)) << outcome.errText;
    EXPECT_FALSE(outcome.logExists);
    // A configuration that does not load prints nothing on standard output, so there is no banner
    // to look at and the remaining checks are skipped.
    if (c.wantLastLine.empty()) {
      EXPECT_TRUE(outcome.lines.empty()) << joined(outcome.lines);
      continue;
    }
    // It starts nothing, so it never says it started.
    const auto lines = supervisor_run::SupervisorLines(outcome.lines);
    // At least the banner, the command and the verdict; the ASSERT also guards lines[1] and the
    // calls to front and back.
    ASSERT_GE(lines.size(), 3u) << joined(outcome.lines);
    EXPECT_TRUE(lines.front().starts_with("Проверка конфигурации: ")) << lines.front();
    // The directory in front of the name differs from run to run, so just the two ends of the line
    // are pinned.
    EXPECT_TRUE(lines.front().ends_with("c.yaml")) << lines.front();
    EXPECT_EQ("Команда: " + testing_child::SelfPath(), lines[1]);
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "=== Model запущен ==="), lines.end()) << joined(lines);
    EXPECT_EQ(c.wantLastLine, lines.back());
    EXPECT_EQ("", outcome.errText);
  }
}

// A file that loads but could not run: one error line for each fault, the
// banner still shown, no verdict, exit 1.
TEST(Check, RefusesWhatCannotRun) {
  const std::string self = supervisor_run::YamlQuote(testing_child::SelfPath());
  // These are beginnings of messages, compared with starts_with; the program, path or system error
  // that follows is left open unless a case adds it.
  const std::string noCommand = "ОШИБКА: команда application.command не будет найдена при запуске: ";
  const std::string noWorkDir = "ОШИБКА: рабочей директории application.working_directory нет: gone";
  // The loader has made the file's path absolute.
  const std::string noMetrics = "ОШИБКА: папки файла метрик logging.metrics_file нет: ";
  const struct {
    const char* name;
    std::string config;
    // Compared by position, so the order is part of the test: working directory, then command,
    // then metrics folder, as in the case with all three.
    std::vector<std::string> wantErrors;  // the start of each line, in order
  } cases[] = {
      {"a command not on the path", "application:\n  command: no-such-program-korvalen\n",
       {noCommand + "exec: \"no-such-program-korvalen\": "}},
      {"a relative command not in the working directory",
       "application:\n  command: ./tool\n  working_directory: sub\n", {noCommand}},
      {"no working directory", "application:\n  command: " + self + "\n  working_directory: gone\n", {noWorkDir}},
      {"a file as the working directory", "application:\n  command: " + self + "\n  working_directory: c.yaml\n",
       {"ОШИБКА: рабочая директория application.working_directory — не папка: c.yaml"}},
      {"no metrics folder", runnable() + "logging:\n  metrics_file: nowhere/korvalen.prom\n", {noMetrics}},
      {"all three", "application:\n  command: ./tool\n  working_directory: gone\nlogging:\n  metrics_file: nowhere/m.prom\n",
       {noWorkDir, noCommand, noMetrics}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = RunWith({"-check", "-config", "c.yaml"}, [&](const fs::path& dir) {
      WriteFile(dir / "c.yaml", c.config);
      // Made for each case but left empty: "./tool" with working_directory "sub" then fails for
      // the missing program and not for a missing folder.
      fs::create_directory(dir / "sub");
    });
    EXPECT_EQ(1u, outcome.exitStatus);
    std::vector<std::string> errors;
    std::istringstream err(outcome.errText);
    // Cuts the 20-character date and time stamp, "2031/01/02 03:04:05 ", from the front. A line of
    // 20 characters or fewer is kept whole, so substr cannot throw and the odd line shows up in
    // the comparison below.
    for (std::string line; std::getline(err, line);) errors.push_back(line.size() > 20 ? line.substr(20) : line);
    // Stops on a different count, because the loop below uses the same index for both lists.
    ASSERT_EQ(c.wantErrors.size(), errors.size()) << outcome.errText;
    for (std::size_t i = 0; i < errors.size(); ++i) EXPECT_TRUE(errors[i].starts_with(c.wantErrors[i])) << errors[i];
    const auto lines = supervisor_run::SupervisorLines(outcome.lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with("Проверка конфигурации: ")) << lines.front();
    // Looks through the whole list, since the verdict must be missing anywhere in it and not just
    // at the end.
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Конфигурация в порядке"), lines.end()) << joined(lines);
    EXPECT_FALSE(outcome.logExists);
  }
}

TEST(Check, TypoIsWarnedAfterTheBanner) {
  const Outcome outcome = RunWith({"-check"}, [](const fs::path& dir) {
    // Two slips of different kinds: a misspelt key in the right section, and a well-spelt key in
    // the wrong one. Both are expected to lead to the same suggestion, application.stop_timeout.
    WriteFile(dir / "config.yaml", runnable() + "  stop_timout: 5\nrestart:\n  stop_timeout: 1\n");
  });
  EXPECT_EQ(0u, outcome.exitStatus);
  const auto lines = supervisor_run::SupervisorLines(outcome.lines);
  // Sizes are unsigned, so with fewer than three lines size() - 3 would wrap round to a huge
  // index.
  ASSERT_GE(lines.size(), 3u);
  // Counted from the end: the verdict is last, the two warnings stand right before it, in the
  // order their keys have in the file. With 5 lines they are lines[2] and lines[3].
  EXPECT_EQ("⚠️  Неизвестный ключ application.stop_timout (может быть, application.stop_timeout?)",
            lines[lines.size() - 3]);
  EXPECT_EQ("⚠️  Неизвестный ключ restart.stop_timeout (может быть, application.stop_timeout?)",
            lines[lines.size() - 2]);
}

// A folder given as the configuration is a slip, told as its read failing.
TEST(Check, FolderAsConfigurationFailsAsItsRead) {
  const Outcome outcome = RunWith({"-check", "-config", "sub"}, [](const fs::path& dir) { fs::create_directory(dir / "sub"); });
  EXPECT_EQ(1u, outcome.exitStatus);
  // The path appears as it was given, "sub", followed by the system's own reason, which is left
  // open because it differs between platforms.
  EXPECT_NE(std::string::npos, outcome.errText.find("Не удалось загрузить конфигурацию: ошибка чтения конфига: read sub: "))
      << outcome.errText;
  // "не обычный файл" means "not a regular file"; a folder must not be reported with that wording.
  EXPECT_EQ(std::string::npos, outcome.errText.find("не обычный файл")) << outcome.errText;
}
}  // namespace
