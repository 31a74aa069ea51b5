// The pool that carries copying tasks: every task handed over runs, and runs
// beside the others at once, whether it lands on a parked thread or a new one.
#include "internal/kr/task_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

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
    for (int i = 0; i < width; ++i) pool.Run([&round] { round.Arrive(); });
    EXPECT_TRUE(round.WaitAllLeft());
  }
}
}  // namespace
}  // namespace kr
