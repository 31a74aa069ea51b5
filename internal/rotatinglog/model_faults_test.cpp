#include <gtest/gtest.h>

#include <string>

#include "internal/rotatinglog/model.h"
#include "internal/rotatinglog/test_support.h"

namespace rotatinglog {
namespace {
using namespace rotatinglog::testing;

constexpr std::int64_t kMiB = 1024 * 1024;

struct FaultFixture : ::testing::Test {
  ScratchDir dir;
  FakeClock clock{localTime(2025, 6, 15, 12, 0, 0, 0)};
  std::shared_ptr<HookedFiles> files = std::make_shared<HookedFiles>();
  std::string active = dir / "korvalen.log";
  std::string backup = dir / "korvalen-2025-06-15T12-00-00.000.log";

  std::unique_ptr<Logger> make(const std::string& filename) {
    return New({filename, 1, 0, 0, false}, {files, clock.Function()});
  }
};

HookedFiles::Hook failWith(std::string text) {
  return [text](const std::string&) { return base::Error(text); };
}

// Each failure leaves no file open, so the same write fails again and the
// next one after the fault is gone succeeds.
TEST_F(FaultFixture, OpeningFailuresComeBackWrappedAndAreRetried) {
  const struct {
    HookedFiles::Hook HookedFiles::*hook;
    std::string cause;
    std::string want;
  } cases[] = {
      {&HookedFiles::onStat, "stat korvalen.log: boom",
       "error getting log file info: stat korvalen.log: boom"},
      {&HookedFiles::onMakeDirectories, "mkdir: boom",
       "can't make directories for new logfile: mkdir: boom"},
      {&HookedFiles::onCreate, "open korvalen.log: boom",
       "can't open new logfile: open korvalen.log: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto writer = make(active);
    (*files).*c.hook = failWith(c.cause);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto [n, err] = writer->Write("line\n");
      EXPECT_EQ(0u, n);
      EXPECT_EQ(c.want, err.Text());
    }
    (*files).*c.hook = nullptr;
    EXPECT_EQ(5u, writer->Write("line\n").n);
    EXPECT_EQ("line\n", readFile(active));
    writer.reset();
    fs::remove(active);
  }
}

// A file standing where the log's directory must be: POSIX already refuses
// the look-up, Windows reports the path as absent and then cannot make the
// directory. Either way the write fails with the system's reason after the
// phrase, and the file in the way is left alone.
TEST_F(FaultFixture, FileWhereTheDirectoryMustBe) {
  writeFile(dir / "blocker", "keep");
  auto writer = make(dir / "blocker" + "/korvalen.log");
  auto [n, err] = writer->Write("line\n");
  EXPECT_EQ(0u, n);
  const std::string text = err.Text();
  const std::string lookUp = "error getting log file info: ";
  const std::string makeDirs = "can't make directories for new logfile: ";
  EXPECT_TRUE((text.starts_with(lookUp) && text.size() > lookUp.size()) ||
              (text.starts_with(makeDirs) && text.size() > makeDirs.size()))
      << text;
  EXPECT_EQ("keep", readFile(dir / "blocker"));
}

TEST_F(FaultFixture, MissingDirectoriesAreMade) {
  auto writer = make(dir / "a/b/korvalen.log");
  EXPECT_EQ(5u, writer->Write("line\n").n);
  EXPECT_EQ("line\n", readFile(dir / "a/b/korvalen.log"));
}

// Another program holding the file open on Windows makes the rename fail:
// every write is refused and retried until the rename goes through.
TEST_F(FaultFixture, RenameFailureRepeatsUntilItGoesThrough) {
  const std::string full(kMiB, 'f');
  writeFile(active, full);
  std::atomic<bool> busy{true};
  files->onRename = [&](const std::string&) {
    return busy ? base::Error("rename korvalen.log: busy") : base::Error();
  };
  auto writer = make(active);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto [n, err] = writer->Write("line\n");
    EXPECT_EQ(0u, n);
    EXPECT_EQ("can't rename log file: rename korvalen.log: busy", err.Text());
    EXPECT_EQ(attempt, files->renames.load());
  }
  EXPECT_EQ(full, readFile(active));  // nothing more was added
  busy = false;
  EXPECT_EQ(5u, writer->Write("line\n").n);
  EXPECT_EQ(full, readFile(backup));
  EXPECT_EQ("line\n", readFile(active));
}

// A file that exists but cannot be appended to goes aside as a backup.
TEST_F(FaultFixture, UnappendableFileIsMovedAside) {
  writeFile(active, "old\n");
  files->onOpenAppend = failWith("open korvalen.log: locked");
  auto writer = make(active);
  EXPECT_EQ(4u, writer->Write("new\n").n);
  EXPECT_EQ("old\n", readFile(backup));
  EXPECT_EQ("new\n", readFile(active));
}

// A close error ends that rotation, but the handle is spent: the next write
// opens afresh and rotates the full file.
TEST_F(FaultFixture, CloseFailureIsTheWritesErrorThenRecovers) {
  files->wrapCreated = [](const std::string&, std::unique_ptr<platform::File> file) {
    return std::make_unique<BadCloseFile>(std::move(file), "close korvalen.log: io error");
  };
  auto writer = make(active);
  const std::string full(kMiB, 'f');
  EXPECT_EQ(full.size(), writer->Write(full).n);
  auto [n, err] = writer->Write("x");
  EXPECT_EQ(0u, n);
  EXPECT_EQ("close korvalen.log: io error", err.Text());
  EXPECT_EQ(1u, writer->Write("y").n);
  EXPECT_EQ(full, readFile(backup));
  EXPECT_EQ("y", readFile(active));
}

TEST_F(FaultFixture, WriteFailureIsReturnedUnchanged) {
  files->wrapCreated = [](const std::string&, std::unique_ptr<platform::File> file) {
    return std::make_unique<FailingFile>(std::move(file), 2, "write korvalen.log: disk full");
  };
  auto writer = make(active);
  EXPECT_EQ(3u, writer->Write("one").n);
  auto [n, err] = writer->Write("two");
  EXPECT_EQ(0u, n);
  EXPECT_EQ("write korvalen.log: disk full", err.Text());
}
}  // namespace
}  // namespace rotatinglog
