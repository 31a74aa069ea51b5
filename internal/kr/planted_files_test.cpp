// End to end on POSIX: a log or lock file that another account planted in a
// folder it may write to, or that others may open, is moved aside with one
// line and never written to or locked; the folder swapped for a link while
// korvalen runs takes none of its files. Run as root, the planted files
// belong to "nobody"; otherwise to ourselves, left open to others.
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include "test/running_korvalen.h"
#include "test/supervisor_run.h"

namespace {
namespace fs = std::filesystem;
using supervisor_run::ChildConfig;
using supervisor_run::CountOf;
using supervisor_run::ReadFile;
using supervisor_run::Running;
using supervisor_run::WaitForFile;
using supervisor_run::WriteFile;

struct Folder {
  fs::path path = supervisor_run::Utf8Path(supervisor_run::FreshDirectory());
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The account that plants files: "nobody" when we are root, else none.
std::optional<passwd> stranger() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* found = ::getpwnam("nobody");
  return found ? std::optional<passwd>(*found) : std::nullopt;
}

// Makes `path` as `account` would (or as ourselves) with `mode`.
void plant(const fs::path& path, const std::string& content, const std::optional<passwd>& account, mode_t mode) {
  WriteFile(path, content);
  if (account) {
    ASSERT_EQ(0, ::chown(path.c_str(), account->pw_uid, account->pw_gid));
  }
  ASSERT_EQ(0, ::chmod(path.c_str(), mode));
}

struct stat statOf(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// The one line that tells of `name` moved aside, and the backup it names.
std::string setAsideLine(const std::string& name) {
  return "⚠️  Файл " + name +
         " не был личным файлом korvalen (чужой владелец, доступ для других, второе имя или не обычный файл), "
         "отложен как ";
}

std::string regexQuoted(const std::string& text) {
  std::string quoted;
  for (const char c : text) {
    if (std::string_view("()[]{}.*+?^$|\\").find(c) != std::string_view::npos) quoted += '\\';
    quoted += c;
  }
  return quoted;
}

std::optional<std::string> backupNamedIn(const std::string& text, const std::string& name) {
  // A backup's name: the time between the name and its last extension.
  const std::size_t dot = name.rfind('.');
  const std::regex pattern(regexQuoted(setAsideLine(name)) + "(" + regexQuoted(name.substr(0, dot)) +
                           "-[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9-]{8}\\.[0-9]{3}" + regexQuoted(name.substr(dot)) +
                           "), начат новый\n");
  std::smatch found;
  if (!std::regex_search(text, found, pattern)) return std::nullopt;
  return found[1].str();
}

// A new log of ours: 0600, root's (or ours) and not what was planted.
void expectOwnNewFile(const fs::path& path) {
  const struct stat st = statOf(path);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(::geteuid(), st.st_uid);
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(1u, st.st_nlink);
}

TEST(PlantedFiles, LogNotOursAtStartIsMovedAsideUntouched) {
  const auto account = stranger();
  const struct {
    const char* name;
    bool byStranger;  // else ours
    mode_t mode;
    bool secondName;
    bool fifo;
  } cases[] = {
      {"planted by another account, 0666", true, 0666, false, false},
      {"planted by another account, 0600", true, 0600, false, false},
      {"planted by another account, 0644", true, 0644, false, false},
      {"ours, group may write", false, 0660, false, false},
      {"ours, others may write", false, 0602, false, false},
      {"ours, with a second name elsewhere", false, 0600, true, false},
      {"a FIFO", false, 0600, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.byStranger && !account) {
      std::cout << "skipped (needs root and a 'nobody' account): " << c.name << "\n";
      continue;
    }
    Folder dir, elsewhere;
    const fs::path log = dir.path / "korvalen.log";
    WriteFile(dir.path / "config.yaml", ChildConfig({"out:ready\\n", "sleep:60000"}, "", ""));
    if (c.fifo) {
      ASSERT_EQ(0, ::mkfifo(log.c_str(), c.mode));
    } else {
      plant(log, "planted\n", c.byStranger ? account : std::nullopt, c.mode);
    }
    if (c.secondName) fs::create_hard_link(log, elsewhere.path / "second");
    Running korvalen(dir.path);
    ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
    ASSERT_TRUE(WaitForFile(log, "[OUT] ready"));
    const std::string shown = korvalen.Output();
    const auto backup = backupNamedIn(shown, "korvalen.log");
    ASSERT_TRUE(backup) << shown;
    EXPECT_EQ(1, CountOf(shown, setAsideLine("korvalen.log")));
    const std::string written = ReadFile(log);
    EXPECT_NE(std::string::npos, written.find(setAsideLine("korvalen.log") + *backup)) << written;
    EXPECT_EQ(std::string::npos, written.find("planted\n")) << written;
    expectOwnNewFile(log);
    if (c.fifo) {
      EXPECT_TRUE(S_ISFIFO(statOf(dir.path / *backup).st_mode));
    } else {
      EXPECT_EQ("planted\n", ReadFile(dir.path / *backup)) << "not one line added to what another may read";
    }
    EXPECT_EQ("", korvalen.ErrText());
  }
}

// A log of korvalen's own account that others may at most read (as an
// earlier korvalen left it, or widened for a log group) is appended to
// across starts, with no set-aside line, and its mode lasts: the first
// line rotates the full file, and the new one takes the old one's mode.
TEST(PlantedFiles, OwnLogOthersMayReadIsAppendedToAcrossStarts) {
  for (const mode_t mode : {0644, 0640}) {
    SCOPED_TRACE(mode);
    Folder dir;
    const fs::path log = dir.path / "korvalen.log";
    WriteFile(dir.path / "config.yaml", ChildConfig({"out:ready\\n", "sleep:60000"}, "", ""));
    plant(log, "earlier\n", std::nullopt, mode);
    for (int start = 1; start <= 2; ++start) {
      Running korvalen(dir.path);
      ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
      ASSERT_TRUE(WaitForFile(log, "[OUT] ready", start));
      EXPECT_EQ(0, CountOf(korvalen.Output(), "не был личным файлом korvalen")) << korvalen.Output();
      korvalen.Kill();
      korvalen.Wait();
    }
    const std::string written = ReadFile(log);
    EXPECT_TRUE(written.starts_with("earlier\n")) << written.substr(0, 200);
    EXPECT_EQ(2, CountOf(written, "=== Model запущен ==="));
    EXPECT_EQ(mode, statOf(log).st_mode & 07777);

    // Full to the brim: the first line of the next start rotates it.
    WriteFile(dir.path / "config.yaml",
              ChildConfig({"out:ready\\n", "sleep:60000"}, "", "logging:\n  max_size: 1\n  max_backups: 5\n"));
    WriteFile(log, std::string(1024 * 1024, 'f'));
    ASSERT_EQ(0, ::chmod(log.c_str(), mode));
    Running korvalen(dir.path);
    ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
    ASSERT_TRUE(WaitForFile(log, "[OUT] ready"));
    EXPECT_EQ(0, CountOf(korvalen.Output(), "не был личным файлом korvalen"));
    EXPECT_EQ(mode, statOf(log).st_mode & 07777) << "the new file takes the old one's mode";
    EXPECT_EQ(std::string::npos, ReadFile(log).find('f'));
  }
}

// The log deleted while korvalen runs, and another account's file put in its
// place before korvalen looks again: that file gets no line either.
TEST(PlantedFiles, LogPlantedAfterADeletionIsMovedAsideToo) {
  const auto account = stranger();
  Folder dir, elsewhere;
  const fs::path log = dir.path / "korvalen.log", go = elsewhere.path / "go";
  WriteFile(dir.path / "config.yaml",
            ChildConfig({"out:before\\n", "tickuntil:" + go.string(), "lines:300:after", "out:done\\n", "sleep:60000"},
                        "", ""));
  Running korvalen(dir.path);
  ASSERT_TRUE(WaitForFile(log, "[OUT] before"));
  fs::remove(log);
  plant(log, "planted\n", account, 0666);
  // The ticks go on meanwhile; one of them finds the file changed.
  ASSERT_TRUE(korvalen.WaitFor(setAsideLine("korvalen.log"), 1, std::chrono::seconds(30)));
  WriteFile(go, "");
  ASSERT_TRUE(korvalen.WaitFor("[OUT] done"));
  ASSERT_TRUE(WaitForFile(log, "[OUT] done"));
  const auto backup = backupNamedIn(korvalen.Output(), "korvalen.log");
  ASSERT_TRUE(backup) << korvalen.Output();
  EXPECT_EQ("planted\n", ReadFile(dir.path / *backup));
  const std::string written = ReadFile(log);
  EXPECT_EQ(300, CountOf(written, "[OUT] after "));
  EXPECT_EQ(std::string::npos, written.find("planted\n"));
  expectOwnNewFile(log);
}

// A child process that opens `path` for reading (as `account` when there is
// one) and holds a shared lock on it until it is destroyed.
class SharedHolder {
 public:
  SharedHolder(const fs::path& path, const std::optional<passwd>& account) {
    int report[2], hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      if (account && (::setgroups(0, nullptr) != 0 || ::setgid(account->pw_gid) != 0 || ::setuid(account->pw_uid) != 0)) {
        ::_exit(2);
      }
      const int fd = ::open(path.c_str(), O_RDONLY);
      const char answer = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0 ? '1' : '0';
      [[maybe_unused]] const ssize_t told = ::write(report[1], &answer, 1);
      char nothing;
      [[maybe_unused]] const ssize_t end = ::read(hold[0], &nothing, 1);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    release = hold[1];
    char answer = 0;
    if (::read(report[0], &answer, 1) == 1) held = answer == '1';
    ::close(report[0]);
  }
  ~SharedHolder() {
    if (release >= 0) ::close(release);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  bool held = false;

 private:
  pid_t pid = -1;
  int release = -1;
};

// An older korvalen left its lock file readable by all, and someone opened
// it and holds a shared lock on it: the start goes on all the same.
TEST(PlantedFiles, StaleLockHeldByAnyoneDoesNotBlockTheStart) {
  Folder dir;
  ASSERT_EQ(0, ::chmod(dir.path.c_str(), 0755));
  const fs::path lock = dir.path / "korvalen.lock";
  plant(lock, "4242\n", std::nullopt, 0644);
  const SharedHolder holder(lock, stranger());
  ASSERT_TRUE(holder.held);
  WriteFile(dir.path / "config.yaml", ChildConfig({"out:ready\\n", "sleep:60000"}, "", ""));
  Running korvalen(dir.path);
  ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
  EXPECT_EQ("", korvalen.ErrText());
  const auto backup = backupNamedIn(korvalen.Output(), "korvalen.lock");
  ASSERT_TRUE(backup) << korvalen.Output();
  EXPECT_EQ("4242\n", ReadFile(dir.path / *backup));
  expectOwnNewFile(lock);
  EXPECT_EQ(std::to_string(korvalen.Pid()) + "\n", ReadFile(lock));
}

// A directory (or FIFO) planted where the lock or the state file belongs is
// moved aside with the same line as a planted log: the lock is taken, so a
// second korvalen is refused, and the state file is written.
TEST(PlantedFiles, NoPlainFileInPlaceOfTheLockOrTheStateIsMovedAside) {
  const struct {
    const char* name;
    const char* file;
    bool fifo;
  } cases[] = {
      {"a directory as the lock", "korvalen.lock", false},
      {"a FIFO as the lock", "korvalen.lock", true},
      {"a directory as the state", "korvalen.state", false},
      {"a directory as the state's temporary", "korvalen.state.tmp", false},
      {"a FIFO as the state's temporary", "korvalen.state.tmp", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir;
    const fs::path planted = dir.path / c.file;
    if (c.fifo) {
      ASSERT_EQ(0, ::mkfifo(planted.c_str(), 0600));
    } else {
      // Not empty, so that no removal could take it either.
      fs::create_directory(planted);
      WriteFile(planted / "inside", "planted\n");
    }
    WriteFile(dir.path / "config.yaml", ChildConfig({"out:ready\\n", "sleep:60000"}, "", ""));
    Running korvalen(dir.path);
    ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
    const std::string shown = korvalen.Output();
    const auto backup = backupNamedIn(shown, c.file);
    ASSERT_TRUE(backup) << shown;
    EXPECT_EQ(1, CountOf(shown, setAsideLine(c.file)));
    EXPECT_EQ(0, CountOf(shown, "Папку журнала не удалось заблокировать"));
    if (c.fifo) {
      EXPECT_TRUE(S_ISFIFO(statOf(dir.path / *backup).st_mode));
    } else {
      EXPECT_EQ("planted\n", ReadFile(dir.path / *backup / "inside"));
    }
    EXPECT_TRUE(S_ISREG(statOf(dir.path / "korvalen.lock").st_mode));
    ASSERT_TRUE(WaitForFile(dir.path / "korvalen.state", "\"pid\""));
    EXPECT_TRUE(S_ISREG(statOf(dir.path / "korvalen.state").st_mode));
    Running second(dir.path);
    EXPECT_EQ(1u, second.Wait());
    EXPECT_NE(std::string::npos, second.ErrText().find("korvalen уже запущен в этой папке")) << second.ErrText();
    EXPECT_EQ("", korvalen.ErrText());
  }
}

// A directory planted where the state file's temporary belongs while
// korvalen runs (or swapped out of the state file's own place, where the
// next replacement leaves it) would fail every later write: the next write
// moves it aside with the same line, and the state file is written.
TEST(PlantedFiles, DirectoryPlantedForTheStateWhileRunningIsMovedAside) {
  Folder dir, elsewhere;
  const fs::path go = elsewhere.path / "go", planted = dir.path / "korvalen.state.tmp";
  WriteFile(dir.path / "config.yaml",
            ChildConfig({"out:ready\\n", "sleep:60000"}, "", "restart:\n  delay: 3600\n"));
  Running korvalen(dir.path);
  ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
  ASSERT_TRUE(WaitForFile(dir.path / "korvalen.state", "\"running\""));
  fs::create_directory(planted);
  WriteFile(planted / "inside", "planted\n");
  // The child's end is a state write.
  const auto state = nlohmann::json::parse(ReadFile(dir.path / "korvalen.state"));
  ASSERT_EQ(0, ::kill(state["child"]["pid"].get<pid_t>(), SIGKILL));
  ASSERT_TRUE(korvalen.WaitFor(setAsideLine("korvalen.state.tmp"))) << korvalen.Output();
  const auto backup = backupNamedIn(korvalen.Output(), "korvalen.state.tmp");
  ASSERT_TRUE(backup) << korvalen.Output();
  EXPECT_EQ("planted\n", ReadFile(dir.path / *backup / "inside"));
  EXPECT_TRUE(S_ISREG(statOf(dir.path / "korvalen.state").st_mode));
  EXPECT_FALSE(fs::exists(planted));
  ASSERT_TRUE(WaitForFile(dir.path / "korvalen.state", "\"waiting\""));
  EXPECT_EQ(1, CountOf(korvalen.Output(), setAsideLine("korvalen.state.tmp")));
  EXPECT_EQ(0, CountOf(korvalen.Output(), "korvalen.state: ")) << "no failed write told";
}

// korvalen runs in "logs" inside a folder that someone with fewer rights
// may write to; that someone moves "logs" away and puts a link to a folder
// of their choosing in its place. Rotations and a new log after a deletion
// all stay in the folder korvalen started in.
TEST(PlantedFiles, FolderSwappedForALinkTakesNoFile) {
  Folder parent, chosen;
  const fs::path logs = parent.path / "logs", moved = parent.path / "logs.old";
  fs::create_directory(logs);
  const std::string text(500, 'x');
  WriteFile(logs / "config.yaml",
            ChildConfig({"out:before\\n", "tickuntil:" + (parent.path / "go").string(), "lines:4000:" + text,
                         "out:done\\n", "sleep:60000"},
                        "", "logging:\n  max_size: 1\n  max_backups: 100\n"));
  Running korvalen(logs);
  ASSERT_TRUE(WaitForFile(logs / "korvalen.log", "[OUT] before"));
  fs::rename(logs, moved);
  fs::create_directory_symlink(chosen.path, logs);
  // The log deleted too, so that a new one is made by name after the swap;
  // then enough lines for a few rotations.
  fs::remove(moved / "korvalen.log");
  ASSERT_TRUE(korvalen.WaitFor("Файл korvalen.log был удалён или перемещён, начат новый", 1, std::chrono::seconds(30)));
  WriteFile(parent.path / "go", "");
  ASSERT_TRUE(korvalen.WaitFor("[OUT] done"));
  ASSERT_TRUE(WaitForFile(moved / "korvalen.log", "[OUT] done"));
  EXPECT_TRUE(fs::is_empty(chosen.path)) << "a file went through the link";
  const std::string kept = supervisor_run::AllLogs(moved);
  EXPECT_EQ(4000, CountOf(kept, "[OUT] " + text));
  EXPECT_EQ(1, CountOf(kept, "Файл korvalen.log был удалён или перемещён, начат новый"));
}
}  // namespace
#endif
