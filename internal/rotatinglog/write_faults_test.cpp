// A log file whose writes fail part way (a full disk): no line is left torn,
// the failure is told once per spell, and the lines that did not get in are
// counted in the line that opens the log again.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "internal/rotatinglog/model.h"
#include "internal/rotatinglog/test_support.h"

namespace rotatinglog {
namespace {
using namespace rotatinglog::testing;

constexpr std::string_view kNoSpace = "write korvalen.log: no space left on device";

// Room for a set number of bytes, shared by every file of the disk.
struct Room {
  std::mutex mu;
  std::size_t bytes = 0;
};

// A write that does not fit takes what fits and fails, as write() does on a
// full file system.
class FileOnSmallDisk : public ForwardingFile {
 public:
  FileOnSmallDisk(std::unique_ptr<platform::File> inner, std::shared_ptr<Room> room)
      : ForwardingFile(std::move(inner)), room(std::move(room)) {}
  base::WriteResult Write(std::string_view block) override {
    std::lock_guard lock(room->mu);
    const std::size_t fits = std::min(room->bytes, block.size());
    const auto [n, err] = inner->Write(block.substr(0, fits));
    room->bytes -= n;
    if (err) return {n, err};
    if (n < block.size()) return {n, base::Error(std::string(kNoSpace))};
    return {n, {}};
  }

 private:
  std::shared_ptr<Room> room;
};

struct SmallDiskFixture : ::testing::Test {
  ScratchDir dir;
  FakeClock clock{localTime(2025, 6, 15, 12, 0, 0, 0)};
  std::atomic<std::int64_t> steadySeconds{0};
  std::shared_ptr<Room> room = std::make_shared<Room>();
  std::shared_ptr<HookedFiles> files = std::make_shared<HookedFiles>();
  std::string active = dir / "korvalen.log";
  std::vector<std::string> shown;  // what the notices showed, in order
  std::unique_ptr<Logger> writer;

  void SetUp() override {
    files->wrapCreated = [room = room](const std::string&, std::unique_ptr<platform::File> file) {
      return std::make_unique<FileOnSmallDisk>(std::move(file), room);
    };
    writer = New({active, 1, 0, 0, false}, {files, clock.Function()},
                 [this] { return std::chrono::nanoseconds(std::chrono::seconds(steadySeconds.load())); });
    writer->SetFaultNotices({.failedLine = [](const base::Error& why) { return "failed: " + why.Text() + "\n"; },
                             .recoveredLine =
                                 [](std::int64_t lines, const base::Error& why) {
                                   return "missed " + std::to_string(lines) + ": " + why.Text() + "\n";
                                 },
                             .show = [this](std::string_view line) { shown.emplace_back(line); }});
  }
  void setRoom(std::size_t bytes) {
    std::lock_guard lock(room->mu);
    room->bytes = bytes;
  }
};

// Where the disk runs out decides what is completed and what is counted: a
// line begun in the file is finished there, every later one is missed.
TEST_F(SmallDiskFixture, CutLineIsCompletedAndTheRestCounted) {
  const std::string block = "a1\nb22\nc333\n";
  const struct {
    std::size_t room;
    std::string want;
  } cases[] = {
      {0, "missed 3: " + std::string(kNoSpace) + "\nnext\n"},
      {3, "a1\nmissed 2: " + std::string(kNoSpace) + "\nnext\n"},
      {5, "a1\nb22\nmissed 1: " + std::string(kNoSpace) + "\nnext\n"},
      {7, "a1\nb22\nmissed 1: " + std::string(kNoSpace) + "\nnext\n"},
      {11, "a1\nb22\nc333\nmissed 0: " + std::string(kNoSpace) + "\nnext\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    writer = nullptr;
    fs::remove(active);
    shown.clear();
    SetUp();
    setRoom(c.room);
    const auto [n, err] = writer->Write(block);
    EXPECT_EQ(c.room, n);
    EXPECT_EQ(kNoSpace, err.Text());
    EXPECT_EQ(std::vector<std::string>{"failed: " + std::string(kNoSpace) + "\n"}, shown);
    setRoom(1000);
    EXPECT_EQ(5u, writer->Write("next\n").n);
    EXPECT_EQ(c.want, readFile(active));
    EXPECT_EQ(2u, shown.size());
  }
}

// A spell of many failed writes, the cut line's rest among them, is told
// once and counted whole; once over, the next failure is a new spell.
TEST_F(SmallDiskFixture, SpellIsToldOnceAndCountedWhole) {
  setRoom(12);
  EXPECT_EQ(9u, writer->Write("line one\n").n);
  EXPECT_EQ(3u, writer->Write("line two\n").n);  // "lin" gets in
  EXPECT_EQ(0u, writer->Write("three\nfour\n").n);
  EXPECT_EQ(0u, writer->Write("five\n").n);
  const std::string failed = "failed: " + std::string(kNoSpace) + "\n";
  EXPECT_EQ(std::vector<std::string>{failed}, shown);

  setRoom(100);
  EXPECT_EQ(4u, writer->Write("six\n").n);
  const std::string missed = "missed 3: " + std::string(kNoSpace) + "\n";
  EXPECT_EQ("line one\nline two\n" + missed + "six\n", readFile(active));
  EXPECT_EQ((std::vector<std::string>{failed, missed}), shown);

  setRoom(0);
  EXPECT_EQ(0u, writer->Write("seven\n").n);
  EXPECT_EQ((std::vector<std::string>{failed, missed, failed}), shown);
}

// The log deleted or moved away during the spell is made again: the new
// file says so, then gives the count, in which the line cut in the old file
// is one.
TEST_F(SmallDiskFixture, LogGoneDuringASpellIsMadeAgainWithTheCount) {
  const struct {
    const char* name;
    bool moved;
  } cases[] = {
#ifndef _WIN32
      // Wine keeps a file deleted while open under its name until it is closed.
      {"deleted", false},
#endif
      {"moved away", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writer = nullptr;
    fs::remove(active);
    SetUp();
    writer->SetReopenNotice([] { return std::string("reopened\n"); });
    setRoom(6);
    EXPECT_EQ(6u, writer->Write("one\ntwo\n").n);  // "tw" gets in
    EXPECT_EQ(0u, writer->Write("three\n").n);
    if (c.moved) {
      fs::rename(active, dir / "moved.log");
    } else {
      fs::remove(active);
    }
    steadySeconds += 2;  // the next write looks for the file
    setRoom(100);
    EXPECT_EQ(5u, writer->Write("four\n").n);
    EXPECT_EQ("reopened\nmissed 2: " + std::string(kNoSpace) + "\nfour\n", readFile(active));
  }
}

// A file that cannot even be made is a spell like any other.
TEST_F(SmallDiskFixture, OpeningFailureIsToldAndCounted) {
  files->onCreate = [](const std::string&) { return base::Error("open korvalen.log: read-only file system"); };
  setRoom(100);
  EXPECT_EQ(0u, writer->Write("one\ntwo\n").n);
  EXPECT_EQ(0u, writer->Write("three\n").n);
  files->onCreate = nullptr;
  EXPECT_EQ(5u, writer->Write("four\n").n);
  const std::string why = "can't open new logfile: open korvalen.log: read-only file system";
  EXPECT_EQ("missed 3: " + why + "\nfour\n", readFile(active));
  EXPECT_EQ((std::vector<std::string>{"failed: " + why + "\n", "missed 3: " + why + "\n"}), shown);
}
}  // namespace
}  // namespace rotatinglog
