#include "internal/kr/console_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kr {
namespace {
// A console that takes output only while its gate is open, as a console in
// a QuickEdit selection or a pipe nobody reads.
class GatedConsole : public base::Writer {
 public:
  base::WriteResult Write(std::string_view block) override {
    std::unique_lock lock(mu);
    ++arrived;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    shown += block;
    changed.notify_all();
    return {block.size(), {}};
  }
  void Open() { setOpen(true); }
  void Close() { setOpen(false); }
  // Blocks until `n` writes have reached the console, taken or not.
  void WaitArrived(int n) {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return arrived >= n; });
  }
  // Blocks until the console has shown `bytes` bytes, or for `limit`.
  bool WaitShown(std::size_t bytes, std::chrono::seconds limit) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, limit, [&] { return shown.size() >= bytes; });
  }
  std::string Shown() {
    std::lock_guard lock(mu);
    return shown;
  }

 private:
  void setOpen(bool now) {
    std::lock_guard lock(mu);
    open = now;
    changed.notify_all();
  }

  std::mutex mu;
  std::condition_variable changed;
  bool open = false;
  int arrived = 0;
  std::string shown;
};

std::string missedLine(std::int64_t lines, std::int64_t notInLog) {
  return "missed " + std::to_string(lines) + (notInLog > 0 ? ", not in log " + std::to_string(notInLog) : "") + "\n";
}

TEST(ConsoleQueue, ConsoleThatKeepsUpGetsEveryBlockInOrder) {
  GatedConsole console;
  console.Open();
  std::string want;
  {
    ConsoleQueue queue(console, 64, missedLine);
    for (int i = 0; i < 1000; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      want += line;
      EXPECT_EQ(line.size(), queue.Write(line).n);
      // Never more queued than fits: the console keeps up.
      ASSERT_TRUE(queue.WaitWritten(std::chrono::seconds(60)));
    }
  }
  EXPECT_EQ(want, console.Shown());
}

// Blocks that come faster than the console thread wakes are written in
// batches between its naps; none may wait for a block that never comes.
// The room holds every burst whole, so nothing is dropped.
TEST(ConsoleQueue, DenseStreamReachesTheConsoleWithoutAnyoneWaiting) {
  GatedConsole console;
  console.Open();
  ConsoleQueue queue(console, 16 << 20, missedLine);
  std::string want;
  for (int burst = 0; burst < 3; ++burst) {
    for (int i = 0; i < 20000; ++i) {
      const std::string line = "line " + std::to_string(burst) + "." + std::to_string(i) + "\n";
      want += line;
      queue.Write(line);
    }
    ASSERT_TRUE(console.WaitShown(want.size(), std::chrono::seconds(60))) << "burst " << burst;
    // A lone line after the burst, while the thread may still be napping.
    want += "after " + std::to_string(burst) + "\n";
    queue.Write("after " + std::to_string(burst) + "\n");
    ASSERT_TRUE(console.WaitShown(want.size(), std::chrono::seconds(60))) << "burst " << burst;
  }
  EXPECT_EQ(want, console.Shown());
}

// A console that takes each block after a pause of its own, as a pipe read
// by a slower process: it is never stalled, only slow.
class SlowConsole : public base::Writer {
 public:
  base::WriteResult Write(std::string_view block) override {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::lock_guard lock(mu);
    shown += block;
    return {block.size(), {}};
  }
  std::string Shown() {
    std::lock_guard lock(mu);
    return shown;
  }

 private:
  std::mutex mu;
  std::string shown;
};

// Far more than the room comes far faster than the console takes it: the
// writers wait for room instead of losing lines.
TEST(ConsoleQueue, SlowConsoleGetsEveryLineFromSeveralWriters) {
  SlowConsole console;
  std::string want[2];
  {
    ConsoleQueue queue(console, 256, missedLine);
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
      for (int i = 0; i < 1000; ++i) want[w] += "writer " + std::to_string(w) + " line " + std::to_string(i) + "\n";
      writers.emplace_back([&queue, &text = want[w]] {
        // Blocks of one to three lines, as line writers hand them over.
        for (std::size_t at = 0, lines = 1; at < text.size(); lines = lines % 3 + 1) {
          std::size_t end = at;
          for (std::size_t k = 0; k < lines && end < text.size(); ++k) end = text.find('\n', end) + 1;
          queue.Write(std::string_view(text).substr(at, end - at));
          at = end;
        }
      });
    }
    for (auto& writer : writers) writer.join();
    ASSERT_TRUE(queue.WaitWritten(std::chrono::seconds(60)));
  }
  // Each writer's lines arrive whole and in order among the other's.
  std::string mine[2];
  std::istringstream shown(console.Shown());
  for (std::string line; std::getline(shown, line);) {
    ASSERT_TRUE(line.starts_with("writer ")) << line;
    mine[line[7] - '0'] += line + "\n";
  }
  EXPECT_EQ(want[0], mine[0]);
  EXPECT_EQ(want[1], mine[1]);
}

// A write that finds no room waits while the console is merely held up, and
// its block goes out once the console takes the backlog.
TEST(ConsoleQueue, WriteWaitsForRoomUntilTheConsoleStalls) {
  GatedConsole console;
  ConsoleQueue queue(console, 20, missedLine, std::chrono::hours(1));
  queue.Write("first\n");
  console.WaitArrived(1);
  queue.Write("0123456789\n");  // 17 bytes queued
  std::thread waiting([&] { EXPECT_EQ(4u, queue.Write("abc\n").n); });
  console.Open();
  waiting.join();
  ASSERT_TRUE(queue.WaitWritten(std::chrono::seconds(60)));
  EXPECT_EQ("first\n0123456789\nabc\n", console.Shown());
}

// Room for 20 bytes. The first block is being written when the console
// stalls; what no longer fits is dropped once the console has taken nothing
// for its patience, and counted by its lines, and once the console has taken
// the backlog the count takes their place, with how many of those lines the
// log file did not take either.
TEST(ConsoleQueue, StalledConsoleLosesLinesOnceItsPatienceRunsOut) {
  GatedConsole console;
  ConsoleQueue queue(console, 20, missedLine, std::chrono::milliseconds(50));
  queue.Write("first\n");
  console.WaitArrived(1);
  EXPECT_EQ(11u, queue.Write("0123456789\n").n);  // 17 bytes queued
  EXPECT_EQ(4u, queue.Write("abc\n").n);          // 21 would not fit: dropped
  EXPECT_EQ(4u, queue.WriteBeside("x\ny\n", false).n);  // dropped while the backlog lasts, lost from the log too
  EXPECT_EQ(1u, queue.Write("z").n);              // a line without its feed counts too
  console.Open();
  ASSERT_TRUE(queue.WaitWritten(std::chrono::seconds(60)));
  queue.Write("after\n");
  ASSERT_TRUE(queue.WaitWritten(std::chrono::seconds(60)));
  EXPECT_EQ("first\n0123456789\nmissed 4, not in log 2\nafter\n", console.Shown());
}

// Each stall costs the lines that came during it, and each recovery shows
// the count of that stall alone.
TEST(ConsoleQueue, ConsoleThatStallsAgainAndAgainGetsACountForEachStall) {
  GatedConsole console;
  ConsoleQueue queue(console, 20, missedLine, std::chrono::milliseconds(20));
  std::string want;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string first = "r" + std::to_string(round) + "\n";
    queue.Write(first);
    console.WaitArrived(3 * round + 1);
    queue.Write("0123456789abcd\n");  // 18 bytes queued: no room for another line
    for (int i = 0; i <= round; ++i) queue.Write("lost\n");
    console.Open();
    ASSERT_TRUE(queue.WaitWritten(std::chrono::seconds(60)));
    console.Close();
    want += first + "0123456789abcd\nmissed " + std::to_string(round + 1) + "\n";
  }
  console.Open();
  EXPECT_EQ(want, console.Shown());
}

TEST(ConsoleQueue, BlockLargerThanTheQueueIsShownWhenNothingWaits) {
  GatedConsole console;
  console.Open();
  ConsoleQueue queue(console, 4, missedLine);
  queue.Write("a long line\n");
  ASSERT_TRUE(queue.WaitWritten(std::chrono::seconds(60)));
  EXPECT_EQ("a long line\n", console.Shown());
}

// At the end of the process a console that takes nothing must not hold up
// the exit: the queue gives up on it and leaves its thread blocked.
TEST(ConsoleQueue, EndOfAStalledConsoleDoesNotWaitForIt) {
  // Outlives the test: the queue's thread stays blocked in it.
  static GatedConsole* const stalled = new GatedConsole();
  {
    ConsoleQueue queue(*stalled, 1024, missedLine);
    queue.Write("never shown\n");
    queue.Write("nor this\n");
    stalled->WaitArrived(1);
  }
  EXPECT_EQ("", stalled->Shown());
}
// A console whose reader has gone: its first write waits until the test
// lets it fail, and every write fails for good.
class ClosingConsole : public base::Writer {
 public:
  base::WriteResult Write(std::string_view) override {
    std::unique_lock lock(mu);
    ++writes;
    changed.notify_all();
    changed.wait(lock, [&] { return gone; });
    return {0, base::Error("write /dev/stdout: broken pipe")};
  }
  bool Closed() const override {
    std::lock_guard lock(mu);
    return gone;
  }
  void AwaitFirstWrite() {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return writes > 0; });
  }
  void Go() {
    std::lock_guard lock(mu);
    gone = true;
    changed.notify_all();
  }
  int Writes() {
    std::lock_guard lock(mu);
    return writes;
  }

 private:
  mutable std::mutex mu;
  std::condition_variable changed;
  int writes = 0;
  bool gone = false;
};

// Told once; the block it failed on, those queued behind it and every later
// one are counted, and the console is not tried again.
TEST(ConsoleQueue, ClosedConsoleIsToldOnceAndCountsEveryLineItLost) {
  ClosingConsole console;
  std::mutex mu;
  int told = 0;
  std::int64_t dropped = 0;
  {
    ConsoleQueue queue(console, 1 << 20, missedLine);
    queue.OnClosed({.closed =
                        [&] {
                          std::lock_guard lock(mu);
                          ++told;
                        },
                    .dropped =
                        [&](std::int64_t lines) {
                          std::lock_guard lock(mu);
                          dropped += lines;
                        }});
    queue.Write("first\n");
    console.AwaitFirstWrite();
    queue.Write("queued 1\nqueued 2\n");  // one block, two lines
    queue.Write("queued 3\n");
    console.Go();
    ASSERT_TRUE(queue.WaitWritten(std::chrono::seconds(60)));
    for (int i = 0; i < 100; ++i) queue.Write("later\n");
    const std::int64_t untold = queue.StopCounting();
    std::lock_guard lock(mu);
    dropped += untold;
  }
  EXPECT_EQ(1, told);
  EXPECT_EQ(104, dropped);
  EXPECT_EQ(1, console.Writes());
}
}  // namespace
}  // namespace kr
