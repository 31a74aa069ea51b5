#include "internal/kr/console_queue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kr {
namespace {
// How long the end of the process waits for a console that takes nothing.
constexpr std::chrono::seconds kPatienceAtEnd{2};

std::int64_t linesIn(std::string_view block) {
  const auto feeds = std::count(block.begin(), block.end(), '\n');
  return std::max<std::int64_t>(1, feeds);
}
}  // namespace

// Shared with the thread, which may outlive the queue when the console
// stalls at the end of the process.
struct ConsoleQueue::State {
  base::Writer& console;
  const std::size_t capacity;
  const MissedLine missedLine;

  std::mutex mu;
  std::condition_variable arrived;  // the thread waits here for blocks
  std::condition_variable written;  // WaitWritten waits here
  std::deque<std::string> blocks;
  std::size_t queued = 0;        // bytes not yet handed to the console
  std::uint64_t handedOver = 0;  // blocks the console has taken, for progress
  std::int64_t missed = 0;       // lines dropped since the console last kept up
  bool dropping = false;
  bool idle = false;  // the thread waits for blocks
  bool started = false;
  bool ending = false;

  State(base::Writer& console, std::size_t capacity, MissedLine missedLine)
      : console(console), capacity(capacity), missedLine(std::move(missedLine)) {}

  // A block must fit, except into an empty queue: one large block is still
  // shown. Once full, blocks are dropped until the thread has written half
  // the backlog, so a slow console shows long runs of lines, not one here
  // and there.
  bool take(std::string_view block) {
    if (dropping) return false;
    if (queued > 0 && queued + block.size() > capacity) return false;
    push(std::string(block));
    return true;
  }

  void push(std::string block) {
    queued += block.size();
    blocks.push_back(std::move(block));
  }

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      idle = true;
      arrived.wait(lock, [&] { return !blocks.empty() || ending; });
      idle = false;
      if (blocks.empty()) return;
      std::string block = std::move(blocks.front());
      blocks.pop_front();
      lock.unlock();
      console.Write(block);
      lock.lock();
      queued -= block.size();
      ++handedOver;
      // The notice takes the place of the dropped lines: after the older
      // lines still queued, before any newer one.
      if (dropping && queued <= capacity / 2) {
        dropping = false;
        push(missedLine(std::exchange(missed, 0)));
      }
      written.notify_all();
    }
  }
};

ConsoleQueue::ConsoleQueue(base::Writer& console, std::size_t capacity, MissedLine missedLine)
    : state(std::make_shared<State>(console, capacity, std::move(missedLine))) {}

ConsoleQueue::~ConsoleQueue() {
  const bool all = WaitWritten(std::chrono::duration_cast<std::chrono::milliseconds>(kPatienceAtEnd));
  {
    std::lock_guard lock(state->mu);
    state->ending = true;
    // A console that stalls keeps its thread blocked: the rest is dropped.
    if (!all) state->blocks.clear();
  }
  state->arrived.notify_one();
  if (!thread.joinable()) return;
  // A thread blocked on a stalled console must not hold up the process's
  // exit; it keeps the state alive by itself.
  if (all) {
    thread.join();
  } else {
    thread.detach();
  }
}

base::WriteResult ConsoleQueue::Write(std::string_view block) {
  bool wake = false;
  {
    std::lock_guard lock(state->mu);
    if (!state->started) {
      state->started = true;
      thread = std::thread([s = state] { s->run(); });
    }
    if (!state->take(block)) {
      state->dropping = true;
      state->missed += linesIn(block);
      return {block.size(), {}};
    }
    wake = state->idle;
  }
  // Only a sleeping thread needs the wake-up; a busy one finds the block.
  if (wake) state->arrived.notify_one();
  return {block.size(), {}};
}

bool ConsoleQueue::WaitWritten(std::chrono::milliseconds patience) {
  std::unique_lock lock(state->mu);
  for (;;) {
    if (state->queued == 0) return true;
    const auto seen = state->handedOver;
    if (!state->written.wait_for(lock, patience, [&] { return state->queued == 0 || state->handedOver != seen; })) {
      return false;
    }
  }
}
}  // namespace kr
