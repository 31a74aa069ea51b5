// What someone with fewer rights may leave in the log folder: links in
// place of the log or its backups, files of their own, names that sort
// after ours. The writer and its clean-up never write through a link, never
// lend a stranger's mode to a file of their own and never lose the backup
// they have just made.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <atomic>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/rotatinglog/gzip.h"
#include "internal/rotatinglog/model.h"
#include "internal/rotatinglog/test_support.h"

#ifndef _WIN32
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace rotatinglog {
namespace {
using namespace rotatinglog::testing;

constexpr std::int64_t kMiB = 1024 * 1024;
const std::string kOurBackup = "korvalen-2025-06-15T12-00-00.000.log";

struct PlantedFixture : ::testing::Test {
  ScratchDir dir;
  FakeClock clock{localTime(2025, 6, 15, 12, 0, 0, 0)};
  std::shared_ptr<HookedFiles> files = std::make_shared<HookedFiles>();
  std::string active = dir / "korvalen.log";
  std::string target = dir / "target";
  std::chrono::nanoseconds steadyTicks{0};

  std::unique_ptr<Logger> make(std::int64_t maxBackups, bool compress) {
    return New({active, 1, maxBackups, 0, compress}, {files, clock.Function()}, [this] { return steadyTicks; });
  }
  // A symbolic link, where this system lets us make one (Windows wants a
  // right that Wine may not give).
  bool link(const std::string& to, const std::string& at) {
    std::error_code ec;
    fs::create_symlink(to, at, ec);
    return !ec;
  }
};

TEST_F(PlantedFixture, LinkInPlaceOfTheLogIsRefusedAndItsTargetUntouched) {
  const struct {
    const char* name;
    bool dangling;
    bool afterFirstWrite;  // swapped in while the writer runs
  } cases[] = {{"to a file", false, false}, {"dangling", true, false}, {"swapped in later", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(active);
    fs::remove(target);
    if (!c.dangling) writeFile(target, "precious");
    auto writer = make(0, false);
    if (c.afterFirstWrite) {
      ASSERT_FALSE(writer->Write("ours\n").err);
      fs::remove(active);
    }
    if (!link(target, active)) GTEST_SKIP() << "this system made no symbolic link";
    steadyTicks += std::chrono::seconds(1);
    EXPECT_EQ(platform::LinkInPlaceError(active).Text(), writer->Write("line\n").err.Text());
    EXPECT_EQ(platform::LinkInPlaceError(active).Text(), writer->Write("again\n").err.Text());
    EXPECT_EQ(c.dangling ? "" : "precious", readFile(target));
    EXPECT_EQ(c.dangling, !fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(active)) << "left in place for the operator to see";
    EXPECT_EQ(0, files->renames.load());
  }
}

// A link among the backups, plain or compressed, is neither removed nor
// compressed nor written through; the real backup beside it is compressed
// and its ".gz" link replaced, never followed.
TEST_F(PlantedFixture, LinkedBackupsAreLeftAloneAndTheirTargetsUntouched) {
  const std::string plain = "korvalen-2025-06-15T11-00-00.000.log";
  writeFile(dir / plain, "our old lines\n");
  writeFile(target, "precious");
  if (!link(target, dir / (plain + ".gz"))) GTEST_SKIP() << "this system made no symbolic link";
  const std::string linkedOld = "korvalen-2025-06-15T09-00-00.000.log";
  const std::string linkedNew = "korvalen-2025-06-15T11-30-00.000.log";
  ASSERT_TRUE(link(target, dir / linkedOld));
  ASSERT_TRUE(link(target, dir / linkedNew));
  writeFile(active, "");
  auto writer = make(1, true);
  ASSERT_FALSE(writer->Write("go\n").err);
  writer->WaitForCleanup();
  EXPECT_EQ("precious", readFile(target));
  EXPECT_TRUE(fs::is_symlink(dir / linkedOld));
  EXPECT_TRUE(fs::is_symlink(dir / linkedNew));
  EXPECT_FALSE(fs::exists(dir / plain));
  EXPECT_FALSE(fs::is_symlink(dir / (plain + ".gz")));
  EXPECT_EQ("our old lines\n", gunzip(readFile(dir / (plain + ".gz"))));
}

// Backups dated in the future, planted to push ours out of the count: the
// one a rotation has just made stays.
TEST_F(PlantedFixture, BackupJustMadeOutlivesLaterLookingNames) {
  writeFile(dir / "korvalen-2099-01-01T00-00-00.000.log", "planted\n");
  writeFile(dir / "korvalen-2099-01-02T00-00-00.000.log", "planted\n");
  writeFile(active, std::string(kMiB, 'a'));
  auto writer = make(1, false);
  ASSERT_FALSE(writer->Write("b").err);
  writer->WaitForCleanup();
  EXPECT_EQ(std::string(kMiB, 'a'), readFile(dir / kOurBackup));
  EXPECT_FALSE(fs::exists(dir / "korvalen-2099-01-01T00-00-00.000.log"));
  EXPECT_TRUE(fs::exists(dir / "korvalen-2099-01-02T00-00-00.000.log"));
}

// A clean-up run asked for at opening that lists the folder only after the
// rotation has made its backup (a loaded machine) still spares that backup.
TEST_F(PlantedFixture, CleanupListingAfterTheRotationSparesItsBackup) {
  writeFile(dir / "korvalen-2099-01-01T00-00-00.000.log", "planted\n");
  writeFile(dir / "korvalen-2099-01-02T00-00-00.000.log", "planted\n");
  writeFile(active, std::string(kMiB, 'a'));
  const std::string backup = dir / kOurBackup;
  // The run starts before the rotation names its backup, and lists the
  // folder only once the backup is there.
  const auto waitUntil = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  std::atomic<bool> first{true};
  files->onList = [&](const std::string&) -> base::Error {
    if (first.exchange(false)) waitUntil([&] { return fs::exists(backup); });
    return {};
  };
  files->onStat = [&](const std::string& path) -> base::Error {
    if (path == backup) waitUntil([&] { return files->lists > 0; });
    return {};
  };
  auto writer = make(1, false);
  ASSERT_FALSE(writer->Write("b").err);
  writer->WaitForCleanup();
  EXPECT_EQ(std::string(kMiB, 'a'), readFile(backup));
}

#ifndef _WIN32
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The log, its backup and the compressed backup are 0600 whatever the
// umask; a log that someone else made and left open to all lends that mode
// to nothing of ours.
TEST_F(PlantedFixture, FilesWeMakeAreOwnerOnly) {
  const mode_t previous = ::umask(0);
  {
    auto writer = make(0, true);
    ASSERT_FALSE(writer->Write(std::string(kMiB, 'a')).err);
    ASSERT_FALSE(writer->Write("b").err);
    writer->WaitForCleanup();
  }
  ::umask(previous);
  EXPECT_EQ(0600u, modeOf(active));
  EXPECT_EQ(0600u, modeOf(dir / (kOurBackup + ".gz")));

  const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
  if (nobody == nullptr) GTEST_SKIP() << "a stranger's file needs root and a 'nobody' account";
  fs::remove(dir / (kOurBackup + ".gz"));
  writeFile(active, std::string(kMiB, 'a'));
  ASSERT_EQ(0, ::chown(active.c_str(), nobody->pw_uid, nobody->pw_gid));
  ASSERT_EQ(0, ::chmod(active.c_str(), 0666));
  auto writer = make(0, true);
  ASSERT_FALSE(writer->Write("b").err);
  writer->WaitForCleanup();
  EXPECT_EQ(0600u, modeOf(active));
  EXPECT_EQ(0600u, modeOf(dir / (kOurBackup + ".gz")));
}

// What opening finds in the active file's place that someone else could
// have planted or can still write to goes aside untouched under its backup
// name, and the notice that says so starts the new file, which is 0600.
TEST_F(PlantedFixture, ActiveFileNotOurOwnGoesAsideWithANotice) {
  const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
  const struct {
    const char* name;
    mode_t mode;
    bool secondName;
    bool fifo;
    bool byNobody;
  } cases[] = {{"group may write", 0620, false, false, false},
               {"others may write", 0602, false, false, false},
               {"writable by all", 0666, false, false, false},
               {"a second name elsewhere", 0600, true, false, false},
               {"readable by all, with a second name", 0644, true, false, false},
               {"a FIFO", 0600, false, true, false},
               {"another account's, readable by all", 0644, false, false, true},
               {"another account's, private", 0600, false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.byNobody && nobody == nullptr) {
      std::cout << "skipped (needs root and a 'nobody' account): " << c.name << "\n";
      continue;
    }
    fs::remove_all(dir.path);
    fs::create_directories(dir.path);
    if (c.fifo) {
      ASSERT_EQ(0, ::mkfifo(active.c_str(), c.mode));
    } else {
      writeFile(active, "planted\n");
      ASSERT_EQ(0, ::chmod(active.c_str(), c.mode));
    }
    if (c.byNobody) {
      ASSERT_EQ(0, ::chown(active.c_str(), nobody->pw_uid, nobody->pw_gid));
    }
    if (c.secondName) {
      fs::create_hard_link(active, target);
    }
    auto writer = make(0, false);
    std::vector<std::string> told;
    writer->SetSetAsideNotice([&](const std::string& backup) {
      told.push_back(backup);
      return "aside as " + backup + "\n";
    });
    ASSERT_FALSE(writer->Write("line\n").err);
    ASSERT_FALSE(writer->Write("next\n").err);
    EXPECT_EQ(std::vector<std::string>{kOurBackup}, told);
    EXPECT_EQ("aside as " + kOurBackup + "\nline\nnext\n", readFile(active));
    EXPECT_EQ(0600u, modeOf(active));
    if (!c.fifo) {
      EXPECT_EQ("planted\n", readFile(dir / kOurBackup));
    }
  }
}

// Our own file that nobody else may write to, whatever the operator let
// others read or narrowed, is ours to append to and lends its mode to the
// next one.
TEST_F(PlantedFixture, OwnFileOthersMayAtMostReadStaysOurs) {
  for (const mode_t mode : {0400, 0600, 0640, 0644}) {
    SCOPED_TRACE(mode);
    fs::remove_all(dir.path);
    fs::create_directories(dir.path);
    writeFile(active, std::string(kMiB - 2, 'a'));
    ASSERT_EQ(0, ::chmod(active.c_str(), mode));
    auto writer = make(0, false);
    int told = 0;
    writer->SetSetAsideNotice([&](const std::string&) {
      ++told;
      return std::string("aside\n");
    });
    ASSERT_FALSE(writer->Write("b").err);
    EXPECT_EQ(std::string(kMiB - 2, 'a') + "b", readFile(active)) << "appended to";
    ASSERT_FALSE(writer->Write("cc").err);  // past the limit: a rotation
    EXPECT_EQ(0, told);
    EXPECT_EQ(mode, modeOf(active));
    EXPECT_EQ("cc", readFile(active));
    EXPECT_EQ(std::string(kMiB - 2, 'a') + "b", readFile(dir / kOurBackup));
  }
}

// Wraps the compressed file so that the process stops for good right after
// the first chunk, as a kill in the middle of compression would find it.
std::unique_ptr<platform::File> stallAfterFirstWrite(const std::string&, std::unique_ptr<platform::File> file) {
  struct Stalling : FailingFile {
    using FailingFile::FailingFile;
    base::WriteResult Write(std::string_view block) override {
      FailingFile::Write(block);
      for (;;) ::pause();
    }
  };
  return std::make_unique<Stalling>(std::move(file), 1'000'000, "");
}

TEST_F(PlantedFixture, KilledCompressionLeavesNoPartialGzUnderTheFinalName) {
  const std::string backup = dir / "korvalen-2025-06-15T11-00-00.000.log";
  const std::string content = noise(600'000, 3);
  writeFile(backup, content);
  const pid_t compressor = ::fork();
  if (compressor == 0) {
    HookedFiles stalling;
    stalling.wrapCreated = stallAfterFirstWrite;
    compressFile(stalling, backup);
    ::_exit(0);
  }
  ASSERT_GT(compressor, 0);
  // The partial stream has reached its file: the compressor is inside.
  const std::string partial = backup + ".gz.partial";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!(fs::exists(partial) && fs::file_size(partial) > 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(compressor, SIGKILL);
  ::waitpid(compressor, nullptr, 0);
  ASSERT_GT(fs::file_size(partial), 0u);
  EXPECT_FALSE(fs::exists(backup + ".gz"));
  EXPECT_EQ(content, readFile(backup));

  FileSystem real;
  EXPECT_FALSE(compressFile(real, backup));
  EXPECT_EQ(content, gunzip(readFile(backup + ".gz")));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(backup));
}
#endif
}  // namespace
}  // namespace rotatinglog
