#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace kr {
// The OS threads that carry the copying tasks of successive runs. A task goes
// to a parked thread when one waits, else to a new thread; a thread whose
// task has ended parks for the next one instead of ending. So a restart
// starts no thread, and a parked thread sleeps on a condition variable
// without waking. Used from any thread.
class TaskThreads {
 public:
  // Runs `work` on a thread of the pool, at once, then `finished` on the same
  // thread once it counts as parked: an owner that waits for `finished`
  // before handing out the next tasks finds the thread free, and the pool
  // never grows past the most tasks that were ever running at once.
  void Run(std::function<void()> work, std::function<void()> finished);

 private:
  struct Task {
    std::function<void()> work, finished;
  };
  [[noreturn]] void carry(Task task);

  std::mutex mu;
  std::condition_variable handedOver;
  std::deque<Task> handed;  // tasks given to parked threads, not yet taken
  int parked = 0;           // parked threads not promised a task yet
};

// The process's pool of copying threads; it lives until the process ends.
TaskThreads& CopyingThreads();
}  // namespace kr
