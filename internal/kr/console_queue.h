#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "internal/base/writer.h"
#include "internal/kr/console_writer.h"

namespace kr {
// How long a console may take nothing before its lines are dropped.
constexpr std::chrono::milliseconds kConsoleStall{1000};

// The console side of the combined sink. The log file is the record and the
// console a view of it, so a console that stops taking output (a QuickEdit
// selection, a paused pipe, a service wrapper whose reader hangs) must never
// hold up the log file, the copying of the output or the child for long. Each
// block is queued and written to the console, in order, by a thread of our
// own. Up to `capacity` bytes wait; a block that does not fit waits for room
// while the console keeps taking blocks, so a slow reader gets every line
// and the child is slowed to its pace. Only a console that has taken nothing
// for `stallAfter` counts as stalled: from then on a block that does not fit
// is dropped from the console only, its lines counted. Once the console has
// taken half the backlog, the line `missedLine` makes of the count (and of
// how many of those lines the log file did not take either) is queued
// in their place, and blocks are taken again. The thread starts with the
// first block and, with nothing to write, sleeps on a condition variable;
// while blocks come thick and fast it naps a few milliseconds between
// writes instead of being woken for each. A console that is closed for good
// (its reader gone) is written no more: `closed` is told once, and every line
// from then on, with those still queued, is dropped and counted to
// `dropped`, at most once a second, until StopCounting. Write is called from
// any thread.
class ConsoleQueue : public ConsoleWriter {
 public:
  using MissedLine = std::function<std::string(std::int64_t lines, std::int64_t notInLog)>;
  struct ClosedNotices {
    std::function<void()> closed;                     // on the queue's thread, once
    std::function<void(std::int64_t lines)> dropped;  // on the queue's thread
  };

  // `console` is shared, not owned, and must outlive the queue (or, when the
  // console stalls at the end, the process).
  ConsoleQueue(base::Writer& console, std::size_t capacity, MissedLine missedLine,
               std::chrono::milliseconds stallAfter = kConsoleStall);
  // Lets the console take what is queued while it keeps taking it, then
  // leaves a console that took nothing for a while to its thread.
  ~ConsoleQueue() override;

  // Before the first block.
  void OnClosed(ClosedNotices notices);
  // The lines a closed console lost that `dropped` has not been told yet;
  // it is told of none from now on, and no call of it is under way when
  // this returns. For the end, before whoever `dropped` tells goes.
  std::int64_t StopCounting();

  // Queues the block; when it does not fit, waits for room as long as the
  // console is taking blocks, and drops it once the console has stalled.
  // Never fails: a console's own errors are dropped too. `inLog`: whether
  // the log file took the block whole.
  base::WriteResult WriteBeside(std::string_view block, bool inLog) override;

  // Blocks until everything queued has been handed to the console, or until
  // the console has taken nothing for `patience`. True when all went.
  bool WaitWritten(std::chrono::milliseconds patience);

 private:
  struct State;
  std::shared_ptr<State> state;
  std::thread thread;  // started by the first block, under the state's lock
};

// What the supervisor uses: room for 1 MiB of lines.
constexpr std::size_t kConsoleQueueBytes = 1 << 20;
}  // namespace kr
