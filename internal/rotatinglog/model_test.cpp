#include "internal/rotatinglog/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "internal/rotatinglog/test_support.h"

namespace rotatinglog {
namespace {
using namespace rotatinglog::testing;

constexpr std::int64_t kMiB = 1024 * 1024;

// A writer over a scratch directory with a frozen clock and hookable files.
// Retention is off unless a test asks, so only the writer's own files move.
struct WriterFixture : ::testing::Test {
  ScratchDir dir;
  FakeClock clock{localTime(2025, 6, 15, 12, 0, 0, 0)};
  std::shared_ptr<HookedFiles> files = std::make_shared<HookedFiles>();
  std::string active = dir / "korvalen.log";

  std::unique_ptr<Logger> make(std::int64_t maxSizeMB, bool local = true) {
    return New({active, maxSizeMB, 0, 0, false, local}, {files, clock.Function()});
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
};

TEST_F(WriterFixture, FirstWriteCreatesTheFileOwnerOnly) {
  auto writer = make(1);
  EXPECT_FALSE(fs::exists(active));  // nothing opened before the first write
  auto [n, err] = writer->Write("hello\n");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(6u, n);
  EXPECT_EQ("hello\n", readFile(active));
  EXPECT_EQ(0600u, files->lastCreateMode.load());
  writer->Write("again\n");
  EXPECT_EQ("hello\nagain\n", readFile(active));
  EXPECT_EQ(std::vector<std::string>{"korvalen.log"}, names());
}

TEST_F(WriterFixture, ExistingFileIsAppendedTo) {
  writeFile(active, "old\n");
  auto writer = make(1);
  writer->Write("new\n");
  EXPECT_EQ("old\nnew\n", readFile(active));
  EXPECT_EQ(std::vector<std::string>{"korvalen.log"}, names());
}

// At opening the limit test is >=, while writing it is >: a file left four
// bytes short rotates at start, but a running writer fills it to the brim.
TEST_F(WriterFixture, FourBytesShortRotatesAtOpeningOnly) {
  const std::string almostFull(kMiB - 4, 'x');
  writeFile(active, almostFull);
  {
    auto writer = make(1);
    EXPECT_EQ(4u, writer->Write("abcd").n);
    EXPECT_EQ("abcd", readFile(active));
    EXPECT_EQ(almostFull, readFile(dir / "korvalen-2025-06-15T12-00-00.000.log"));
  }
  fs::remove_all(dir.path);
  fs::create_directories(dir.path);

  auto writer = make(1);
  EXPECT_EQ(almostFull.size(), writer->Write(almostFull).n);
  EXPECT_EQ(4u, writer->Write("abcd").n);
  EXPECT_EQ(static_cast<std::uintmax_t>(kMiB), fs::file_size(active));
  EXPECT_EQ(0u, writer->Write("").n);  // an empty block fits even a full file
  EXPECT_EQ(std::vector<std::string>{"korvalen.log"}, names());
  EXPECT_EQ(1u, writer->Write("z").n);
  EXPECT_EQ("z", readFile(active));
  EXPECT_EQ(almostFull + "abcd", readFile(dir / "korvalen-2025-06-15T12-00-00.000.log"));
}

TEST_F(WriterFixture, SizeCountsOnlyOwnBytes) {
  writeFile(active, "");  // opened for appending, so other programs append too
  auto writer = make(1);
  writer->Write("first\n");
  // Another program appends; the counter does not learn of it.
  std::ofstream(active, std::ios::binary | std::ios::app) << std::string(kMiB, 'o');
  writer->Write("second\n");
  EXPECT_EQ(std::vector<std::string>{"korvalen.log"}, names());
  EXPECT_EQ(static_cast<std::uintmax_t>(kMiB + 13), fs::file_size(active));
}

// New limits from a reload: the next write rotates at the new size.
TEST_F(WriterFixture, NewSizeLimitAppliesToTheNextWrite) {
  auto writer = make(4);
  const std::string block(kMiB, 'x');
  ASSERT_FALSE(writer->Write(block).err);
  ASSERT_FALSE(writer->Write(block).err);
  EXPECT_EQ(1u, names().size()) << "2 MiB fit in 4";
  writer->SetLimits(1, {});
  ASSERT_FALSE(writer->Write(block).err);
  EXPECT_EQ(2u, names().size()) << "2 MiB no longer fit in 1: rotated";
  EXPECT_TRUE(writer->Write(std::string(kMiB + 1, 'x')).err) << "longer than the new size";
}

TEST_F(WriterFixture, OverlongBlockIsRefusedWithBothNumbers) {
  const struct {
    std::int64_t maxSizeMB;
    std::size_t length;
    std::string want;
  } cases[] = {
      {4, 4 * kMiB + 1, "write length 4194305 exceeds maximum file size 4194304"},
      {1, kMiB + 1, "write length 1048577 exceeds maximum file size 1048576"},
      {-1, 5, "write length 5 exceeds maximum file size -1048576"},
      {-1, 0, "write length 0 exceeds maximum file size -1048576"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto writer = make(c.maxSizeMB);
    auto [n, err] = writer->Write(std::string(c.length, 'x'));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(c.want, err.Text());
    EXPECT_EQ(0, files->stats.load());  // the file is not even looked up
    EXPECT_FALSE(fs::exists(active));
  }
}

TEST_F(WriterFixture, MaximumBeyondSixtyFourBitsMeansNoLimit) {
  auto writer = make(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(3u, writer->Write("abc").n);
  EXPECT_EQ(3u, writer->Write("def").n);
  EXPECT_EQ("abcdef", readFile(active));
}

TEST_F(WriterFixture, BlockOfExactlyTheMaximumIsTaken) {
  auto writer = make(1);
  EXPECT_EQ(static_cast<std::size_t>(kMiB), writer->Write(std::string(kMiB, 'm')).n);
  EXPECT_EQ(1u, writer->Write("n").n);
  EXPECT_EQ("n", readFile(active));
}

// The backup carries the local time of the rotation with the milliseconds
// cut off; a second rotation in the same millisecond takes the next free
// one, skipping a name held by a compressed backup, so nothing is replaced.
TEST_F(WriterFixture, BackupNamesFromTheClockAndNeverReused) {
  clock.Set(localTime(2025, 10, 27, 6, 18, 45, 123) + std::chrono::microseconds(999));
  writeFile(dir / "korvalen-2025-10-27T06-18-45.124.log.gz", "packed");
  auto writer = make(1);
  const std::string full(kMiB, 'a');
  writeFile(active, full);
  writer->Write("b");
  writer->Write(std::string(kMiB, 'b'));
  writer->Write("c");
  EXPECT_EQ((std::vector<std::string>{
                "korvalen-2025-10-27T06-18-45.123.log", "korvalen-2025-10-27T06-18-45.124.log.gz",
                "korvalen-2025-10-27T06-18-45.125.log", "korvalen-2025-10-27T06-18-45.126.log",
                "korvalen.log"}),
            names());
  EXPECT_EQ(full, readFile(dir / "korvalen-2025-10-27T06-18-45.123.log"));
  EXPECT_EQ("packed", readFile(dir / "korvalen-2025-10-27T06-18-45.124.log.gz"));
  EXPECT_EQ("b", readFile(dir / "korvalen-2025-10-27T06-18-45.125.log"));
  EXPECT_EQ(std::string(kMiB, 'b'), readFile(dir / "korvalen-2025-10-27T06-18-45.126.log"));
  EXPECT_EQ("c", readFile(active));
}

TEST_F(WriterFixture, BackupNameInUtcWhenAsked) {
  using namespace std::chrono;
  clock.Set(sys_days(year(2025) / 10 / 27) + hours(6) + minutes(18) + seconds(45) +
            microseconds(123'999));
  writeFile(active, std::string(kMiB, 'a'));
  auto writer = make(1, /*local=*/false);
  writer->Write("b");
  EXPECT_EQ(std::string(kMiB, 'a'), readFile(dir / "korvalen-2025-10-27T06-18-45.123.log"));
}

TEST_F(WriterFixture, RotationKeepsTheOldFilesMode) {
  writeFile(active, std::string(kMiB, 'a'));
  auto writer = make(1);
  const auto info = platform::Stat(active);
  ASSERT_TRUE(info.value.has_value());
  writer->Write("b");
  EXPECT_EQ(info.value->mode, files->lastCreateMode.load());
}
}  // namespace
}  // namespace rotatinglog
