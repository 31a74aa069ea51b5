#include "internal/kr/console_queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kr {
namespace {
// How long the end of the process waits for a console that takes nothing.
constexpr std::chrono::seconds kPatienceAtEnd{2};
// A fast console empties the queue before the next block comes; waking the
// thread for each block then costs more than the copy itself. While blocks
// come closer than this, the thread takes a nap of this length between
// writes and writes what arrived meanwhile, in order: the console lags the
// log by at most this much, which no one watching can see.
constexpr std::chrono::milliseconds kNap{5};
constexpr std::chrono::seconds kKeepBuffers{1};
// How often the lines dropped for a closed console are told at most: each
// count may cost a rewrite of the state file.
constexpr std::chrono::seconds kClosedCountEvery{1};

using Clock = std::chrono::steady_clock;

std::int64_t linesIn(std::string_view block) {
  const auto feeds = std::count(block.begin(), block.end(), '\n');
  return std::max<std::int64_t>(1, feeds);
}

// Blocks kept end to end in one buffer, so that a stream of blocks reuses
// the same memory instead of allocating each one.
struct Blocks {
  std::string bytes;
  std::vector<std::size_t> ends;  // where each block ends in `bytes`

  bool empty() const { return ends.empty(); }
  void append(std::string_view block) {
    bytes += block;
    ends.push_back(bytes.size());
  }
  void clear() {
    bytes.clear();
    ends.clear();
  }
  // The lines of the blocks from the `first` on, each at least one.
  std::int64_t linesFrom(std::size_t first) const {
    std::int64_t lines = 0;
    for (std::size_t i = first; i < ends.size(); ++i) {
      const std::size_t start = i == 0 ? 0 : ends[i - 1];
      lines += linesIn(std::string_view(bytes).substr(start, ends[i] - start));
    }
    return lines;
  }
  // After a burst, an idle supervisor keeps no large buffer.
  void release() {
    if (bytes.capacity() > kKeptBytes) std::string().swap(bytes);
    if (ends.capacity() > kKeptBytes / sizeof(std::size_t)) std::vector<std::size_t>().swap(ends);
  }

  static constexpr std::size_t kKeptBytes = 64 * 1024;
};
}  // namespace

// Shared with the thread, which may outlive the queue when the console
// stalls at the end of the process.
struct ConsoleQueue::State {
  base::Writer& console;
  const std::size_t capacity;
  const MissedLine missedLine;
  const Clock::duration stallAfter;
  ClosedNotices closedNotices;

  std::mutex mu;
  std::condition_variable arrived;  // the thread waits here for blocks
  std::condition_variable written;  // WaitWritten waits here
  Blocks queue;                     // what the next turn of the thread writes
  Blocks writing;                   // the thread's own: what it writes now
  std::size_t queued = 0;           // bytes not yet handed to the console
  std::uint64_t handedOver = 0;     // blocks the console has taken, for progress
  std::int64_t missed = 0;          // lines dropped since the console last kept up
  std::int64_t missedNotInLog = 0;  // of those, lines the log file did not take either
  int waiters = 0;                  // WaitWritten calls that want the queue empty now
  int wantRoom = 0;                 // Write calls waiting for room
  // When the console last took a block, or was given one to take after it
  // had none; the thread sets it without the lock, block by block.
  std::atomic<Clock::rep> lastTaken{Clock::now().time_since_epoch().count()};
  bool dropping = false;
  bool closed = false;               // the console is gone: nothing is written to it
  std::int64_t closedUnreported = 0;  // lines dropped since then, not yet counted
  bool counting = true;               // closedNotices.dropped may still be called
  bool countingNow = false;           // a call of it is under way
  bool asleep = false;   // the thread waits for the next block: wake it
  bool napping = false;  // the thread will look again soon: wake it only to keep room
  bool started = false;
  bool ending = false;

  State(base::Writer& console, std::size_t capacity, MissedLine missedLine, Clock::duration stallAfter)
      : console(console), capacity(capacity), missedLine(std::move(missedLine)), stallAfter(stallAfter) {}

  // A block must fit, except into an empty queue: one large block is still
  // shown.
  bool fits(std::string_view block) const { return queued == 0 || queued + block.size() <= capacity; }

  // Queues the block, waiting for room while the console takes blocks.
  // Once it has stalled, blocks are dropped until the thread has written
  // half the backlog, so a console that comes back shows long runs of
  // lines, not one here and there. False when the block was dropped for a
  // stalled console; one that is closed only counts it.
  bool take(std::unique_lock<std::mutex>& lock, std::string_view block) {
    while (!closed && !dropping && !fits(block)) {
      const auto stallsAt = Clock::time_point(Clock::duration(lastTaken.load())) + stallAfter;
      if (ending || Clock::now() >= stallsAt) {
        dropping = true;
        break;
      }
      ++wantRoom;
      // A napping thread writes at once for someone who waits.
      if (napping) arrived.notify_one();
      written.wait_until(lock, stallsAt);
      --wantRoom;
    }
    if (closed) {
      closedUnreported += linesIn(block);
      return true;
    }
    if (dropping) return false;
    push(block);
    return true;
  }

  void push(std::string_view block) {
    // A console with nothing to take is not stalled: its clock starts now.
    if (queued == 0) markTaken();
    queued += block.size();
    queue.append(block);
  }

  // A napping thread is woken early once half the room is taken, so that a
  // fast producer never fills the queue during a nap.
  bool needsWake() const { return asleep || (napping && halfFull()); }
  bool halfFull() const { return queued >= capacity / 2; }

  void run() {
    std::unique_lock lock(mu);
    auto lastWake = std::chrono::steady_clock::time_point{};
    for (;;) {
      writeQueued(lock);
      if (closed) return countWhileClosed(lock);
      if (ending) return;
      asleep = true;
      const auto woken = [&] { return !queue.empty() || ending; };
      // Buffers kept through short pauses in a stream; an idle supervisor
      // keeps none.
      if (!arrived.wait_for(lock, kKeepBuffers, woken)) {
        queue.release();
        writing.release();
        arrived.wait(lock, woken);
      }
      asleep = false;
      // Blocks far apart get one wake each; a dense stream switches to naps.
      const auto now = std::chrono::steady_clock::now();
      if (now - lastWake < kNap) napWhileBlocksCome(lock);
      lastWake = now;
    }
  }

  void napWhileBlocksCome(std::unique_lock<std::mutex>& lock) {
    // Grown once, not block by block: each new page costs a fault.
    queue.bytes.reserve(capacity);
    writing.bytes.reserve(capacity);
    do {
      writeQueued(lock);
      napping = true;
      arrived.wait_for(lock, kNap, [&] { return ending || waiters > 0 || wantRoom > 0 || halfFull(); });
      napping = false;
    } while (!queue.empty() && !ending);
  }

  // Hands the queued blocks to the console, one at a time and in order,
  // with the lock released meanwhile: the producers only take it to append.
  void writeQueued(std::unique_lock<std::mutex>& lock) {
    while (!queue.empty()) {
      std::swap(queue, writing);
      queue.clear();
      lock.unlock();
      std::size_t start = 0;
      for (std::size_t i = 0; i < writing.ends.size(); ++i) {
        const std::size_t end = writing.ends[i];
        if (console.Write(std::string_view(writing.bytes).substr(start, end - start)).err && console.Closed()) {
          lock.lock();
          return closeConsole(lock, i);
        }
        markTaken();
        start = end;
      }
      lock.lock();
      queued -= writing.bytes.size();
      handedOver += writing.ends.size();
      // The notice takes the place of the dropped lines: after the older
      // lines still queued, before any newer one.
      if (dropping && queued <= capacity / 2) {
        dropping = false;
        push(missedLine(std::exchange(missed, 0), std::exchange(missedNotInLog, 0)));
      }
      written.notify_all();
    }
  }

  // `failed`: the block of `writing` the console refused. It and those after
  // it, the blocks still queued and those dropped before are its loss.
  void closeConsole(std::unique_lock<std::mutex>& lock, std::size_t failed) {
    closed = true;
    closedUnreported += std::exchange(missed, 0) + writing.linesFrom(failed) + queue.linesFrom(0);
    missedNotInLog = 0;
    writing.clear();
    queue.clear();
    queued = 0;
    dropping = false;
    written.notify_all();
    if (closedNotices.closed) {
      lock.unlock();
      closedNotices.closed();
      lock.lock();
    }
  }

  // The thread's last task: the count of dropped lines, now and then.
  void countWhileClosed(std::unique_lock<std::mutex>& lock) {
    const auto due = [&] { return counting && closedUnreported > 0 && closedNotices.dropped; };
    for (;;) {
      if (due()) {
        const std::int64_t lines = std::exchange(closedUnreported, 0);
        countingNow = true;
        lock.unlock();
        closedNotices.dropped(lines);
        lock.lock();
        countingNow = false;
        written.notify_all();
      }
      if (ending) return;
      arrived.wait_for(lock, kClosedCountEvery, [&] { return ending; });
      asleep = true;
      arrived.wait(lock, [&] { return ending || due(); });
      asleep = false;
    }
  }

  void markTaken() { lastTaken.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
};

ConsoleQueue::ConsoleQueue(base::Writer& console, std::size_t capacity, MissedLine missedLine,
                           std::chrono::milliseconds stallAfter)
    : state(std::make_shared<State>(console, capacity, std::move(missedLine), stallAfter)) {}

void ConsoleQueue::OnClosed(ClosedNotices notices) { state->closedNotices = std::move(notices); }

std::int64_t ConsoleQueue::StopCounting() {
  // What is still queued may be the write that finds the console closed:
  // its loss belongs in the count. The end waits as long for it anyway.
  WaitWritten(std::chrono::duration_cast<std::chrono::milliseconds>(kPatienceAtEnd));
  std::unique_lock lock(state->mu);
  state->counting = false;
  state->written.wait(lock, [&] { return !state->countingNow; });
  return std::exchange(state->closedUnreported, 0);
}

ConsoleQueue::~ConsoleQueue() {
  const bool all = WaitWritten(std::chrono::duration_cast<std::chrono::milliseconds>(kPatienceAtEnd));
  {
    std::lock_guard lock(state->mu);
    state->ending = true;
    // A console that stalls keeps its thread blocked: the rest is dropped.
    if (!all) state->queue.clear();
  }
  state->arrived.notify_one();
  // Writes still waiting for room drop their blocks.
  state->written.notify_all();
  if (!thread.joinable()) return;
  // A thread blocked on a stalled console must not hold up the process's
  // exit; it keeps the state alive by itself.
  if (all) {
    thread.join();
  } else {
    thread.detach();
  }
}

base::WriteResult ConsoleQueue::WriteBeside(std::string_view block, bool inLog) {
  bool wake = false;
  {
    std::unique_lock lock(state->mu);
    if (!state->started) {
      state->started = true;
      thread = std::thread([s = state] { s->run(); });
    }
    if (!state->take(lock, block)) {
      const std::int64_t lines = linesIn(block);
      state->missed += lines;
      if (!inLog) state->missedNotInLog += lines;
      return {block.size(), {}};
    }
    wake = state->needsWake();
  }
  // Only a sleeping thread needs the wake-up; a busy or napping one finds
  // the block in time.
  if (wake) state->arrived.notify_one();
  return {block.size(), {}};
}

bool ConsoleQueue::WaitWritten(std::chrono::milliseconds patience) {
  std::unique_lock lock(state->mu);
  // Someone waits for the console: no nap.
  ++state->waiters;
  state->arrived.notify_one();
  bool all = true;
  while (state->queued > 0) {
    const auto seen = state->handedOver;
    if (!state->written.wait_for(lock, patience, [&] { return state->queued == 0 || state->handedOver != seen; })) {
      all = false;
      break;
    }
  }
  --state->waiters;
  return all;
}
}  // namespace kr
