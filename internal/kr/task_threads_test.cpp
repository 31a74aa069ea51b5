// The pool that carries copying tasks: every task handed over runs, and runs
// beside the others at once, whether it lands on a parked thread or a new one;
// and runs that wait for their tasks never make it grow.
#include "internal/kr/task_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace kr {
namespace {
// Holds each arriving task until `width` tasks are inside together, so tasks
// that ran one after another, or never, fail the wait instead of passing.
class Rendezvous {
 public:
  explicit Rendezvous(int width) : width(width) {}
  void Arrive() {
    std::unique_lock lock(mu);
    ++inside;
    changed.notify_all();
    allIn = changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= width; }) && allIn;
    ++left;
    changed.notify_all();
  }
  bool WaitAllLeft() {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return left == width; }) && allIn;
  }

 private:
  const int width;
  std::mutex mu;
  std::condition_variable changed;
  int inside = 0, left = 0;
  bool allIn = true;
};

// Rounds as a supervisor's runs come: two tasks per run, and a run that needs
// more threads than are parked (three, as when a command starts beside one).
TEST(TaskThreads, EveryRoundRunsAllItsTasksAtOnce) {
  // Never destroyed, like the process's own pool: its parked threads wait on it.
  TaskThreads& pool = *new TaskThreads();
  for (const int width : {2, 2, 3, 2, 1, 3}) {
    SCOPED_TRACE(width);
    Rendezvous round(width);
    for (int i = 0; i < width; ++i) pool.Run([&round] { round.Arrive(); }, [] {});
    EXPECT_TRUE(round.WaitAllLeft());
  }
}

// Run after run, as Command does: two tasks, then a wait for both to finish.
// A thread still on its way back to the pool when the next run starts would
// make it start a third, and over many restarts ever more.
TEST(TaskThreads, RunsThatWaitForTheirTasksReuseTheSameThreads) {
  TaskThreads& pool = *new TaskThreads();
  std::mutex mu;
  std::condition_variable finished;
  std::set<std::thread::id> carriers;
  for (int run = 0; run < 200; ++run) {
    int running = 2;
    for (int i = 0; i < 2; ++i) {
      pool.Run(
          [&] {
            std::lock_guard lock(mu);
            carriers.insert(std::this_thread::get_id());
          },
          [&] {
            {
              std::lock_guard lock(mu);
              if (--running == 0) finished.notify_all();
            }
            // Lets the run loop go ahead first: a thread that was not yet
            // counted as free would now be missed.
            std::this_thread::yield();
          });
    }
    std::unique_lock lock(mu);
    finished.wait(lock, [&] { return running == 0; });
  }
  EXPECT_EQ(2u, carriers.size());
}
}  // namespace
}  // namespace kr
