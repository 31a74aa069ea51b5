#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>

#include "internal/rotatinglog/model.h"
#include "internal/rotatinglog/test_support.h"

namespace rotatinglog {
namespace {
using namespace rotatinglog::testing;
using Names = std::vector<std::string>;

Names backupNames(const fs::path& dir) {
  Names found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "korvalen.log") found.push_back(name);
  }
  std::sort(found.begin(), found.end());  // the frozen clock's names sort by age
  return found;
}

// Everything the writer has kept, oldest first: each backup (unpacked) and
// then the active file.
std::string wholeLog(const ScratchDir& dir) {
  std::string all;
  for (const auto& name : backupNames(dir.path)) {
    const std::string content = readFile(dir / name);
    EXPECT_TRUE(name.ends_with(".gz")) << name;
    all += name.ends_with(".gz") ? gunzip(content) : content;
  }
  return all + readFile(dir / "korvalen.log");
}

std::string numberedLine(int thread, int i) {
  char line[96];
  std::snprintf(line, sizeof line, "thread %d line %07d %s\n", thread, i,
                "padding padding padding padding padding padding");
  return line;
}

struct ConcurrencyFixture : ::testing::Test {
  ScratchDir dir;
  FakeClock clock{localTime(2025, 6, 15, 12, 0, 0, 0)};
  std::shared_ptr<HookedFiles> files = std::make_shared<HookedFiles>();

  std::unique_ptr<Logger> make() {
    return New({dir / "korvalen.log", 1, 1000, 0, true}, {files, clock.Function()});
  }
};

// The clean-up task is held inside a compression; writes and rotations go
// on regardless, since they never wait for it.
TEST_F(ConcurrencyFixture, WritesGoOnWhileCompressionIsHeld) {
  const std::string held = "korvalen-2025-06-14T12-00-00.000.log";
  writeFile(dir / held, noise(100'000, 3));
  Gate compression;
  files->onOpenRead = [&](const std::string& path) {
    // By name: the writer joins paths with "/", the test with the native separator.
    if (fs::path(path).filename() == held) compression.Pass();
    return base::Error();
  };
  auto writer = make();
  auto writing = std::async(std::launch::async, [&] {
    const std::string block(1024, 'w');
    for (int i = 0; i < 3 * 1024 + 10; ++i) {
      if (i == 1 && !compression.WaitArrival()) return false;  // the task is inside by now
      if (writer->Write(block).err) return false;
    }
    return true;
  });
  // A guard against hanging when writes do wait, not a measurement.
  const bool finished = writing.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  const Names whileHeld = backupNames(dir.path);
  compression.Open();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(writing.get());
  EXPECT_EQ(4u, whileHeld.size());  // the held backup and three rotations
  EXPECT_TRUE(std::count(whileHeld.begin(), whileHeld.end(), held));
  writer->WaitForCleanup();
  for (const auto& name : backupNames(dir.path)) EXPECT_TRUE(name.ends_with(".gz")) << name;
}

// Numbered lines through many rotations with compression on: each line is
// found once, in order, across the compressed backups and the active file.
TEST_F(ConcurrencyFixture, EveryLineKeptOnceInOrder) {
  constexpr int kLines = 120'000;  // 70 bytes each: eight full files and a rest
  auto writer = make();
  for (int i = 0; i < kLines; ++i) {
    const std::string line = numberedLine(0, i);
    ASSERT_EQ(line.size(), writer->Write(line).n);
  }
  writer->WaitForCleanup();
  EXPECT_EQ(8u, backupNames(dir.path).size());
  std::string want;
  for (int i = 0; i < kLines; ++i) want += numberedLine(0, i);
  EXPECT_TRUE(wholeLog(dir) == want);  // whole text compared; no dump of 8 MiB
}

// Several writers at once while the clean-up task compresses: every line
// arrives whole, once, and each writer's lines keep their order.
TEST_F(ConcurrencyFixture, ManyWritersAndTheCleanupTask) {
  constexpr int kThreads = 4, kLines = 20'000;
  auto writer = make();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        if (writer->Write(numberedLine(t, i)).err) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  writer->WaitForCleanup();
  EXPECT_EQ(0, failures.load());
  EXPECT_LE(5u, backupNames(dir.path).size());

  std::vector<int> next(kThreads, 0);
  const std::string all = wholeLog(dir);
  std::size_t start = 0, lines = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\n', start);
    ASSERT_NE(std::string::npos, end);
    const std::string line = all.substr(start, end + 1 - start);
    int t = -1, i = -1;
    ASSERT_EQ(2, std::sscanf(line.c_str(), "thread %d line %d", &t, &i)) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(numberedLine(t, next[t]), line);
    ++next[t];
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(static_cast<std::size_t>(kThreads * kLines), lines);
}
}  // namespace
}  // namespace rotatinglog
