// The active file deleted or renamed away by someone else while the writer
// runs: a write a second after the last look opens a new one.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/rotatinglog/model.h"
#include "internal/rotatinglog/test_support.h"

namespace rotatinglog {
namespace {
using namespace rotatinglog::testing;

constexpr const char* kNotice = "[notice] new file\n";

struct ReopenFixture : ::testing::Test {
  ScratchDir dir;
  FakeClock clock{localTime(2025, 6, 15, 12, 0, 0, 0)};
  std::shared_ptr<HookedFiles> files = std::make_shared<HookedFiles>();
  std::chrono::nanoseconds steadyTicks{0};
  std::string active = dir / "korvalen.log";
  int notices = 0;

  std::unique_ptr<Logger> make() {
    auto writer = New({active, 1, 0, 0, false}, {files, clock.Function()},
                      [this] { return steadyTicks; });
    writer->SetReopenNotice([this] {
      ++notices;
      return std::string(kNotice);
    });
    return writer;
  }
  void secondPasses() { steadyTicks += std::chrono::seconds(1); }
};

TEST_F(ReopenFixture, FileThatWentAwayIsReplacedAtTheFirstWriteASecondLater) {
  const struct {
    const char* name;
    std::function<void(const std::string& active, const std::string& moved)> goAway;
    std::string movedHolds;  // what the renamed file keeps; empty: deleted
    std::string activeHolds;
  } cases[] = {
#ifndef _WIN32
      // Wine keeps a file deleted while open under its name until it is closed.
      {"deleted", [](const std::string& a, const std::string&) { fs::remove(a); }, "", std::string(kNotice) + "three\n"},
#endif
      {"renamed away", [](const std::string& a, const std::string& m) { fs::rename(a, m); }, "one\ntwo\n",
       std::string(kNotice) + "three\n"},
      // Someone put a file of their own under the name: it is appended to.
      {"replaced", [](const std::string& a, const std::string& m) { fs::rename(a, m); writeFile(a, "theirs\n"); },
       "one\ntwo\n", "theirs\n" + std::string(kNotice) + "three\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string moved = dir / "moved.log";
    auto writer = make();
    notices = 0;
    ASSERT_FALSE(writer->Write("one\n").err);
    c.goAway(active, moved);
    // Within the second nothing is looked at: the line follows the old file.
    ASSERT_FALSE(writer->Write("two\n").err);
    secondPasses();
    auto [n, err] = writer->Write("three\n");
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(6u, n);
    EXPECT_EQ(c.activeHolds, readFile(active));
    if (!c.movedHolds.empty()) {
      EXPECT_EQ(c.movedHolds, readFile(moved));
    }
    EXPECT_EQ(1, notices);
    writer.reset();
    fs::remove(active);
    fs::remove(moved);
  }
}

TEST_F(ReopenFixture, FileStillInPlaceIsKeptWithoutNotice) {
  auto writer = make();
  writer->Write("one\n");
  secondPasses();
  writer->Write("two\n");
  EXPECT_EQ("one\ntwo\n", readFile(active));
  EXPECT_EQ(0, notices);
}

// While a new file cannot be made, lines fail at once, without a look at the
// disk, and the next try comes a second later.
TEST_F(ReopenFixture, NewFileThatCannotBeMadeIsTriedOnceASecond) {
  auto writer = make();
  writer->Write("one\n");
  fs::rename(active, dir / "moved.log");
  files->onCreate = [](const std::string&) { return base::Error("folder gone"); };
  secondPasses();
  EXPECT_EQ("can't open new logfile: folder gone", writer->Write("lost\n").err.Text());
  const int statsAfterTry = files->stats;
  EXPECT_EQ("can't open new logfile: folder gone", writer->Write("lost too\n").err.Text());
  EXPECT_EQ(statsAfterTry, files->stats.load());

  files->onCreate = nullptr;
  EXPECT_EQ("can't open new logfile: folder gone", writer->Write("still lost\n").err.Text());
  secondPasses();
  EXPECT_FALSE(writer->Write("back\n").err);
  EXPECT_EQ(std::string(kNotice) + "back\n", readFile(active));
  EXPECT_EQ(1, notices);
}
}  // namespace
}  // namespace rotatinglog
