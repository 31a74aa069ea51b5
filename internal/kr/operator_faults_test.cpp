// End to end: what an operator does around a running korvalen (a second
// start in its folder, its log deleted or moved away, its output read slowly
// or left unread, its disk filled up) loses no log line and holds up no child.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mount.h>
#endif

#include <nlohmann/json.hpp>

#include "internal/observer/run_observer.h"
#include "internal/platform/platform.h"
#include "test/child.h"
#include "test/running_korvalen.h"
#include "test/supervisor_run.h"

namespace {
namespace fs = std::filesystem;
using supervisor_run::AllLogs;
using supervisor_run::ChildConfig;
using supervisor_run::CountOf;
using supervisor_run::Running;
using supervisor_run::WaitForFile;
using supervisor_run::WriteFile;

const std::string kLogReopened = "[KORVALEN] ⚠️  Файл korvalen.log был удалён или перемещён, начат новый\n";

// "tickuntil:FILE": prints "tick" every 20 ms until FILE exists.
const testing_child::StepRegistration tickUntil("tickuntil", [](const std::string& file) -> std::optional<int> {
  while (!fs::exists(file)) {
    platform::Stdout().Write("tick\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
});

// "bursts:N:PER": writes N lines "burst <i> zzz..." of 103 bytes each, PER
// lines to a write, then "longest write: <ms> ms" on stderr: how long
// korvalen held the child up at most.
const testing_child::StepRegistration bursts("bursts", [](const std::string& arg) -> std::optional<int> {
  const int lines = std::stoi(arg.substr(0, arg.find(':')));
  const int perWrite = std::stoi(arg.substr(arg.find(':') + 1));
  std::chrono::steady_clock::duration longest{};
  for (int i = 0; i < lines;) {
    std::string block;
    for (int k = 0; k < perWrite && i < lines; ++k, ++i) {
      std::string line = "burst " + std::to_string(i) + " ";
      line.resize(102, 'z');
      block += line + "\n";
    }
    const auto start = std::chrono::steady_clock::now();
    platform::Stdout().Write(block);
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
  platform::Stderr().Write("longest write: " + std::to_string(ms) + " ms\n");
  return std::nullopt;
});

// "waitfile:FILE": waits silently until FILE exists.
const testing_child::StepRegistration waitFile("waitfile", [](const std::string& file) -> std::optional<int> {
  while (!fs::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return std::nullopt;
});

// A scratch folder for one korvalen run, removed afterwards.
struct Folder {
  fs::path path = supervisor_run::Utf8Path(supervisor_run::FreshDirectory());
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The numbers of the lines "[OUT] <text> <n>" in `log`, in the order found.
std::vector<int> numbered(const std::string& log, const std::string& text) {
  std::vector<int> found;
  const std::string marker = "[OUT] " + text + " ";
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(marker);
    if (at != std::string::npos) found.push_back(std::stoi(line.substr(at + marker.size())));
  }
  return found;
}

std::vector<int> upTo(int n) {
  std::vector<int> all(n);
  for (int i = 0; i < n; ++i) all[i] = i;
  return all;
}

TEST(OperatorFaults, SecondKorvalenInTheFolderIsRefusedAndTheFirstKeepsEveryLine) {
  Folder dir;
  const std::string text(300, 'x');
  WriteFile(dir.path / "config.yaml",
            ChildConfig({"lines:8000:" + text, "out:done\\n", "sleep:60000"}, "",
                        "logging:\n  max_size: 1\n  max_backups: 100\n"));
  Running first(dir.path);
  ASSERT_TRUE(first.WaitFor("Процесс запущен с PID"));

  Running second(dir.path);
  EXPECT_EQ(1u, second.Wait());
  EXPECT_EQ("", second.Output());
  const std::string err = second.ErrText();
  ASSERT_GE(err.size(), 20u) << err;
  EXPECT_EQ("korvalen уже запущен в этой папке (PID: " + std::to_string(first.Pid()) + "), второй не запускается\n",
            err.substr(20));

  // The log, not the console: a console read slower than the child prints
  // may skip lines.
  ASSERT_TRUE(WaitForFile(dir.path / "korvalen.log", "[OUT] done"));
  const std::string logs = AllLogs(dir.path);
  EXPECT_EQ(upTo(8000), numbered(logs, text));
  EXPECT_EQ(1, CountOf(logs, "=== Model запущен ==="));
  EXPECT_EQ(1, CountOf(logs, "Процесс запущен с PID"));
  EXPECT_TRUE(fs::exists(dir.path / "korvalen.log")) << "rotated at least once";
}

TEST(OperatorFaults, LockOfAKilledKorvalenDoesNotBlockTheNextStart) {
  Folder dir;
  WriteFile(dir.path / "config.yaml", ChildConfig({"out:ready\\n", "sleep:60000"}, "", ""));
  {
    Running killed(dir.path);
    ASSERT_TRUE(killed.WaitFor("[OUT] ready"));
    killed.Kill();
    killed.Wait();
  }
  EXPECT_TRUE(fs::exists(dir.path / "korvalen.lock"));
  Running next(dir.path);
  EXPECT_TRUE(next.WaitFor("[OUT] ready"));
  EXPECT_EQ("", next.ErrText());
}

// A directory that cannot be moved while the test holds it: a mount point
// on POSIX (the tests run as root where mounting is allowed), one held open
// with no sharing at all on Windows.
struct UnmovableDirectory {
  const fs::path path;
  bool held = false;
#ifdef _WIN32
  HANDLE handle = INVALID_HANDLE_VALUE;
  explicit UnmovableDirectory(fs::path at) : path(std::move(at)) {
    fs::create_directory(path);
    handle = ::CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    held = handle != INVALID_HANDLE_VALUE;
  }
  ~UnmovableDirectory() {
    if (held) ::CloseHandle(handle);
  }
#else
  explicit UnmovableDirectory(fs::path at) : path(std::move(at)) {
    fs::create_directory(path);
    held = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~UnmovableDirectory() {
    if (held) ::umount2(path.c_str(), MNT_DETACH);
  }
#endif
};

// A folder where the lock file cannot be made (here a directory that cannot
// be moved aside holds its name): korvalen says so after its banner and runs
// without the lock.
TEST(OperatorFaults, LockThatCannotBeTakenIsReportedAndSupervisionGoesOn) {
  Folder dir;
  const UnmovableDirectory unmovable(dir.path / "korvalen.lock");
  if (!unmovable.held) GTEST_SKIP() << "no directory could be made unmovable here";
  WriteFile(dir.path / "config.yaml", ChildConfig({"out:ready\\n", "sleep:60000"}, "", ""));
  Running korvalen(dir.path);
  ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
  std::vector<std::string> printed;
  std::istringstream in(korvalen.Output());
  for (std::string line; std::getline(in, line);) printed.push_back(supervisor_run::Mask(line));
  const auto lines = supervisor_run::SupervisorLines(printed);
  ASSERT_GE(lines.size(), 10u);
  const std::string warning = "⚠️  Папку журнала не удалось заблокировать, второй korvalen в ней не будет замечен: ";
#ifdef _WIN32
  EXPECT_TRUE(lines[8].starts_with(warning + "open korvalen.lock: ")) << lines[8];
#else
  EXPECT_EQ(warning + "open korvalen.lock: Is a directory", lines[8]);
#endif
  EXPECT_TRUE(lines[9].starts_with(">>> Запуск процесса: ")) << lines[9];
  EXPECT_EQ("", korvalen.ErrText());
}

// A log that cannot take a single line (a negative max_size refuses every
// block) is told on the console after the banner's first line, which
// scripts wait for; the console has every line all the same.
TEST(OperatorFaults, LogThatCannotBeWrittenIsToldAfterTheBannersFirstLine) {
  Folder dir;
  WriteFile(dir.path / "config.yaml",
            ChildConfig({"out:ready\\n", "sleep:60000"}, "", "logging:\n  max_size: -1\n"));
  Running korvalen(dir.path);
  ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
  const std::string shown = korvalen.Output();
  const std::string firstLine = shown.substr(0, shown.find('\n'));
  EXPECT_NE(std::string::npos, firstLine.find("[KORVALEN] === Model запущен ===")) << shown.substr(0, 400);
  const std::string failing = "[KORVALEN] ⚠️  Запись в korvalen.log не удаётся, строки пока выводятся только на консоль: "
                              "write length ";
  EXPECT_EQ(1, CountOf(shown, failing)) << shown.substr(0, 800);
  EXPECT_LT(shown.find("=== Model запущен ==="), shown.find(failing));
  EXPECT_EQ("", korvalen.ErrText());
}

constexpr const char* kSetAside = "не был личным файлом korvalen";

// A log that the operator's account made (on Windows with the rights its
// folder passes on) is appended to at every start, with no set-aside line.
TEST(OperatorFaults, ExistingLogOfOurAccountIsAppendedToAcrossStarts) {
  Folder dir;
  const fs::path log = dir.path / "korvalen.log";
  WriteFile(log, "earlier\n");
  WriteFile(dir.path / "config.yaml", ChildConfig({"out:ready\\n", "sleep:60000"}, "", ""));
  for (int start = 1; start <= 2; ++start) {
    Running korvalen(dir.path);
    ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
    ASSERT_TRUE(WaitForFile(log, "[OUT] ready", start));
    EXPECT_EQ(0, CountOf(korvalen.Output(), kSetAside)) << korvalen.Output();
    korvalen.Kill();
    korvalen.Wait();
  }
  const std::string written = supervisor_run::ReadFile(log);
  EXPECT_TRUE(written.starts_with("earlier\n")) << written.substr(0, 200);
  EXPECT_EQ(2, CountOf(written, "=== Model запущен ==="));
}

#ifdef _WIN32
// A full log that another program holds open without delete sharing (a
// viewer) cannot be rotated: the console says the log fails, and once the
// program lets it go the rotation happens, with no set-aside line.
TEST(OperatorFaults, FullLogHeldOpenElsewhereIsRotatedOnceLetGo) {
  Folder dir, elsewhere;
  const fs::path log = dir.path / "korvalen.log", go = elsewhere.path / "go";
  const std::string full(1024 * 1024, 'f');
  WriteFile(log, full);
  HANDLE viewer = ::CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, viewer);
  const auto goPath = go.u8string();
  WriteFile(dir.path / "config.yaml",
            ChildConfig({"out:ready\\n", "tickuntil:" + std::string(goPath.begin(), goPath.end()), "out:done\\n",
                         "sleep:60000"},
                        "", "logging:\n  max_size: 1\n  max_backups: 5\n"));
  Running korvalen(dir.path);
  ASSERT_TRUE(korvalen.WaitFor("[KORVALEN] ⚠️  Запись в korvalen.log не удаётся"));
  ::CloseHandle(viewer);
  ASSERT_TRUE(korvalen.WaitFor("[KORVALEN] ⚠️  Запись в korvalen.log восстановлена"));
  WriteFile(go, "");
  ASSERT_TRUE(korvalen.WaitFor("[OUT] done"));
  ASSERT_TRUE(WaitForFile(log, "[OUT] done"));
  EXPECT_EQ(0, CountOf(korvalen.Output(), kSetAside)) << korvalen.Output().substr(0, 2000);
  int backups = 0;
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    const auto name = entry.path().filename().u8string();
    if (name.starts_with(u8"korvalen-") && supervisor_run::ReadFile(entry.path()) == full) ++backups;
  }
  EXPECT_EQ(1, backups) << "the full file kept whole under a backup name";
  EXPECT_EQ(std::string::npos, supervisor_run::ReadFile(log).find("fff"));
}
#endif

TEST(OperatorFaults, LogDeletedOrMovedAwayIsMadeAgainAndGetsEveryLaterLine) {
  enum class Away { Deleted, Moved };
  const struct {
    const char* name;
    Away away;
  } cases[] = {
#ifndef _WIN32
      // Wine keeps a file deleted while open under its name until it is
      // closed; test/wine_log_deleted.sh deletes it from the host instead.
      {"deleted", Away::Deleted},
#endif
      {"moved away", Away::Moved}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir, elsewhere;
    const auto go = elsewhere.path / "go";
    const auto goPath = go.u8string();
    WriteFile(dir.path / "config.yaml",
              ChildConfig({"out:before\\n", "tickuntil:" + std::string(goPath.begin(), goPath.end()),
                           "lines:2000:after", "out:done\\n", "sleep:60000"},
                          "", ""));
    Running korvalen(dir.path);
    ASSERT_TRUE(korvalen.WaitFor("[OUT] before"));
    ASSERT_TRUE(WaitForFile(dir.path / "korvalen.log", "[OUT] before"));
    switch (c.away) {
      case Away::Deleted: fs::remove(dir.path / "korvalen.log"); break;
      case Away::Moved: fs::rename(dir.path / "korvalen.log", dir.path / "moved.log"); break;
    }
    // The ticks carry on meanwhile; one of them finds the file gone.
    ASSERT_TRUE(WaitForFile(dir.path / "korvalen.log", kLogReopened));
    WriteFile(go, "");
    ASSERT_TRUE(WaitForFile(dir.path / "korvalen.log", "[OUT] done"));
    const std::string log = supervisor_run::ReadFile(dir.path / "korvalen.log");
    EXPECT_TRUE(log.starts_with(log.substr(0, 20) + kLogReopened)) << log.substr(0, 200);
    EXPECT_EQ(upTo(2000), numbered(log, "after"));
    EXPECT_EQ(1, CountOf(korvalen.Output(), kLogReopened));
    if (c.away == Away::Moved) {
      EXPECT_EQ(1, CountOf(supervisor_run::ReadFile(dir.path / "moved.log"), "[OUT] before"));
    }
  }
}

#ifndef _WIN32
// The log's folder is held from the start (Windows refuses to delete a
// process's current directory at all): deleted, it takes no new log, not
// even once a folder of its name is made again; the log is told failing and
// the console still gets every line.
TEST(OperatorFaults, DeletedFolderFailsTheLogWhileTheConsoleGoesOn) {
  Folder dir, elsewhere;
  const std::string go = (elsewhere.path / "go").string();
  WriteFile(dir.path / "config.yaml",
            ChildConfig({"out:before\\n", "tickuntil:" + go, "lines:500:after", "out:done\\n", "sleep:60000"}, "", ""));
  Running korvalen(dir.path);
  ASSERT_TRUE(WaitForFile(dir.path / "korvalen.log", "[OUT] before"));
  // The launch's state write may come a moment after the launch: the
  // folder goes once nothing more is being written into it.
  ASSERT_TRUE(WaitForFile(dir.path / "korvalen.state", "\"running\""));
  fs::remove_all(dir.path);
  fs::create_directory(dir.path);
  ASSERT_TRUE(korvalen.WaitFor("[KORVALEN] ⚠️  Запись в korvalen.log не удаётся, строки пока выводятся только на консоль: "
                               "can't open new logfile: open korvalen.log: No such file or directory\n"));
  WriteFile(go, "");
  ASSERT_TRUE(korvalen.WaitFor("[OUT] done"));
  EXPECT_EQ(upTo(500), numbered(korvalen.Output(), "after"));
  EXPECT_EQ(0, CountOf(korvalen.Output(), kLogReopened));
  EXPECT_TRUE(fs::is_empty(dir.path)) << "nothing written into the folder made again";
}
#endif

// The child prints more than the pipe and the console's queue hold together
// while korvalen's standard output is not read at all.
TEST(OperatorFaults, UnreadStandardOutputHoldsUpNeitherTheLogNorTheChild) {
  Folder dir;
  const std::string text(200, 'y');
  WriteFile(dir.path / "config.yaml", ChildConfig({"lines:20000:" + text, "out:done\\n", "sleep:60000"}, "", ""));
  Running korvalen(dir.path, /*readOutput=*/false);
  ASSERT_TRUE(WaitForFile(dir.path / "korvalen.log", "[OUT] done"));
  EXPECT_EQ(upTo(20000), numbered(AllLogs(dir.path), text));

  korvalen.ReadOutput();
  // Once the console has taken what was queued before the lines it missed,
  // the notice takes their place; nothing is written after it.
  const std::string missed = "[KORVALEN] ⚠️  Консоль не принимала вывод, на ней пропущено строк: ";
  const std::string missedEnd = " (все они есть в korvalen.log)\n";
  ASSERT_TRUE(korvalen.WaitFor(missedEnd));
  const std::string shown = korvalen.Output();
  ASSERT_EQ(1, CountOf(shown, missed));
  const auto at = shown.find(missed) + missed.size();
  const int missedCount = std::stoi(shown.substr(at));
  EXPECT_TRUE(shown.ends_with(missedEnd));
  EXPECT_GT(missedCount, 0);
  // What the console shows and what it missed make up the whole log, in order.
  const std::vector<int> onConsole = numbered(shown, text);
  EXPECT_TRUE(std::is_sorted(onConsole.begin(), onConsole.end()));
  EXPECT_EQ(CountOf(AllLogs(dir.path), "[OUT] "), CountOf(shown, "[OUT] ") + missedCount);
}
}  // namespace

namespace {
// A console whose reader has closed it (`korvalen | head`): the log says so
// once, and every line korvalen could not show from then on is counted in
// the state file and the metrics. The child prints only once the pipe is
// closed, so each line after the PID line is one the console lost.
TEST(OperatorFaults, ClosedConsoleIsToldOnceAndEveryLineItLostIsCounted) {
  Folder dir;
  WriteFile(dir.path / "config.yaml",
            ChildConfig({"waitfile:closed.flag", "lines:1500:after", "exit:78"}, "",
                        "restart:\n  stop_exit_codes: [78]\nlogging:\n  metrics_file: korvalen.prom\n"));
  Running korvalen(dir.path, /*readOutput=*/false);
  ASSERT_TRUE(korvalen.CloseOutputAfter("Процесс запущен с PID: "));
  WriteFile(dir.path / "closed.flag", "");
  EXPECT_EQ(78u, korvalen.Wait());

  const std::string log = AllLogs(dir.path);
  const std::string closed = "[KORVALEN] ⚠️  Консоль закрыта, вывод идёт только в korvalen.log\n";
  EXPECT_EQ(1, CountOf(log, closed));
  const auto launched = log.find("Процесс запущен с PID: ");
  ASSERT_NE(std::string::npos, launched);
  const std::string after = log.substr(log.find('\n', launched) + 1);
  EXPECT_EQ(1500, CountOf(after, "[OUT] after "));
  const int lost = CountOf(after, "\n") - 1;  // all but the notice itself
  const auto state = nlohmann::json::parse(supervisor_run::ReadFile(dir.path / "korvalen.state"), nullptr, false);
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(lost, state.value("console_lines_dropped", -1));
  const std::string metrics = supervisor_run::ReadFile(dir.path / "korvalen.prom");
  const auto sample = metrics.find("\nkorvalen_console_lines_dropped_total{");
  ASSERT_NE(std::string::npos, sample) << metrics;
  const std::string line = metrics.substr(sample + 1, metrics.find('\n', sample + 1) - sample - 1);
  EXPECT_TRUE(line.ends_with("} " + std::to_string(lost))) << line;
}

constexpr int kBurstLines = 26000;
const std::string kBurstSteps = "bursts:" + std::to_string(kBurstLines) + ":200";

// A reader slower than the burst (64 KiB every 5 ms) but never stalled gets
// every line, the last included, and the child is slowed to its pace.
TEST(OperatorFaults, SlowReaderOfStandardOutputGetsEveryLine) {
  Folder dir;
  WriteFile(dir.path / "config.yaml", ChildConfig({kBurstSteps, "out:done\\n", "sleep:60000"}, "", ""));
  Running korvalen(dir.path, /*readOutput=*/false);
  korvalen.ReadOutputPaced(64 * 1024, std::chrono::milliseconds(5));
  ASSERT_TRUE(korvalen.WaitFor("[OUT] done\n"));
  const std::string shown = korvalen.Output();
  EXPECT_EQ(upTo(kBurstLines), numbered(shown, "burst"));
  EXPECT_EQ(0, CountOf(shown, "Консоль не принимала вывод"));
  ASSERT_TRUE(WaitForFile(dir.path / "korvalen.log", "[OUT] done"));
  EXPECT_EQ(upTo(kBurstLines), numbered(AllLogs(dir.path), "burst"));
}

// A reader that stops for 3 s costs the child about a second, the log
// nothing; the console gets the count once it is read again.
TEST(OperatorFaults, ReaderThatStopsHoldsUpTheChildAboutASecond) {
  Folder dir;
  WriteFile(dir.path / "config.yaml", ChildConfig({kBurstSteps, "out:done\\n", "sleep:60000"}, "", ""));
  const auto stopped = std::chrono::steady_clock::now();
  Running korvalen(dir.path, /*readOutput=*/false);
  ASSERT_TRUE(WaitForFile(dir.path / "korvalen.log", "[OUT] done"));
  ASSERT_TRUE(WaitForFile(dir.path / "korvalen.log", " ms\n"));
  const std::string logs = AllLogs(dir.path);
  EXPECT_EQ(upTo(kBurstLines), numbered(logs, "burst"));
  const std::string longest = "[ERROR] longest write: ";
  ASSERT_EQ(1, CountOf(logs, longest));
  EXPECT_LT(std::stoi(logs.substr(logs.find(longest) + longest.size())), 2000) << "held up for the whole stall";

  std::this_thread::sleep_until(stopped + std::chrono::seconds(3));
  korvalen.ReadOutput();
  ASSERT_TRUE(korvalen.WaitFor(" (все они есть в korvalen.log)\n"));
  EXPECT_EQ(1, CountOf(korvalen.Output(), "[KORVALEN] ⚠️  Консоль не принимала вывод, на ней пропущено строк: "));
}

#ifndef _WIN32
// A small file system of its own, mounted over a folder for one test (the
// tests run as root where mounting is allowed), unmounted afterwards.
struct SmallFileSystem {
  const fs::path path;
  const bool mounted;
  SmallFileSystem(fs::path at, const char* size)
      : path(std::move(at)), mounted(::mount("tmpfs", path.c_str(), "tmpfs", 0, size) == 0) {}
  ~SmallFileSystem() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
};

// The log's disk fills up half way through a run and gets room again: the
// console is told at once, no line of the log is torn, the log gives the
// count of what it missed, and the run ends on the child's own exit status.
TEST(OperatorFaults, FullDiskNeitherTearsLogLinesNorFailsTheRun) {
  Folder dir, elsewhere;
  SmallFileSystem disk(dir.path, "size=64k");
  if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
  const auto go = elsewhere.path / "go";
  const auto goPath = go.u8string();
  WriteFile(dir.path / "filler", std::string(40 * 1024, 'f'));
  const std::string text(90, 'q');
  WriteFile(dir.path / "config.yaml",
            ChildConfig({"out:before\\n", "lines:150:" + text, "waitfile:" + std::string(goPath.begin(), goPath.end()),
                         "lines:20:after", "exit:0"},
                        "", "restart:\n  delay: 3600\n"));
  Running korvalen(dir.path);
  const std::string failing = "[KORVALEN] ⚠️  Запись в korvalen.log не удаётся, строки пока выводятся только на консоль: ";
  ASSERT_TRUE(korvalen.WaitFor("[OUT] " + text + " 149\n"));
  ASSERT_TRUE(korvalen.WaitFor(failing));
  fs::remove(dir.path / "filler");
  WriteFile(go, "");
  ASSERT_TRUE(korvalen.WaitFor("Перезапуск через"));

  const std::string shown = korvalen.Output();
  EXPECT_EQ(1, CountOf(shown, failing + "write "));
  // The log's fault is told once (the state file beside it has a warning
  // of its own).
  EXPECT_EQ(1, CountOf(shown, "korvalen.log: No space left on device\n"));
  EXPECT_EQ(1, CountOf(shown, "завершился успешно (код 0)"));
  EXPECT_EQ(0, CountOf(shown, "ОШИБКА"));
  EXPECT_EQ(1, CountOf(shown, "жёстких перезапусков: 1/"));

  const std::string log = supervisor_run::ReadFile(dir.path / "korvalen.log");
  const std::string recovered = "[KORVALEN] ⚠️  Запись в korvalen.log восстановлена, в нём пропущено строк: ";
  ASSERT_EQ(1, CountOf(log, recovered)) << log;
  const int missed = std::stoi(log.substr(log.find(recovered) + recovered.size()));
  EXPECT_EQ(1, CountOf(log, "(причина: write "));
  // Every line whole: one stamp, one prefix, and the child's text unbroken.
  static const std::regex whole(R"(^(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[KORVALEN\] .*)"
                                R"(|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[OUT\] (before|after \d+|q{90} \d+))$)");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
  }
  const std::vector<int> kept = numbered(log, text);
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
  EXPECT_GT(missed, 0);
  EXPECT_EQ(150, static_cast<int>(kept.size()) + missed);
  EXPECT_EQ(upTo(20), numbered(log, "after"));
  // The count comes before every line written after the disk had room.
  EXPECT_LT(log.find(recovered), log.find("[OUT] after 0"));
}

// With the log's disk full from the start, the runs still end on the
// child's own status and the emergency stop on its command's.
TEST(OperatorFaults, FullDiskLeavesTheEmergencyStopItsOwnResult) {
  Folder dir;
  SmallFileSystem disk(dir.path, "size=64k");
  if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
  WriteFile(dir.path / "config.yaml",
            ChildConfig({"out:run\\n", "exit:0"}, supervisor_run::EmergencyConfig({"out:emergency\\n", "exit:0"}),
                        "restart:\n  delay: -1\n  max_restarts: 1\n  window: 3600\n"));
  {
    // Takes what room is left; the write that finds none fails.
    std::ofstream filler(dir.path / "filler", std::ios::binary);
    filler << std::string(64 * 1024, 'f') << std::flush;
  }
  Running korvalen(dir.path);
  EXPECT_EQ(kr::kRestartLimitExitCode, korvalen.Wait());
  const std::string shown = korvalen.Output();
  EXPECT_EQ(1, CountOf(shown, "[KORVALEN] ⚠️  Запись в korvalen.log не удаётся")) << shown;
  EXPECT_EQ(2, CountOf(shown, "завершился успешно (код 0)"));
  EXPECT_EQ(1, CountOf(shown, "[OUT] emergency\n"));
  EXPECT_EQ(1, CountOf(shown, "✅ Аварийная остановка выполнена успешно"));
  EXPECT_EQ(0, CountOf(shown, "ОШИБКА выполнения"));
  EXPECT_EQ(0, CountOf(shown, "❌"));
}
#endif
}  // namespace
