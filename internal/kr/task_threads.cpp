#include "internal/kr/task_threads.h"

#include <thread>
#include <utility>

namespace kr {
void TaskThreads::Run(std::function<void()> work, std::function<void()> finished) {
  Task task{std::move(work), std::move(finished)};
  bool toParked = false;
  {
    std::lock_guard lock(mu);
    if (parked > 0) {
      // Parked threads are counted as `parked` plus the tasks handed to them,
      // so a task handed over always has a thread to take it, whichever one
      // wakes first.
      --parked;
      handed.push_back(std::move(task));
      toParked = true;
    }
  }
  // Woken after the unlock, the thread does not block at once on our lock.
  if (toParked) {
    handedOver.notify_one();
    return;
  }
  std::thread([this, task = std::move(task)]() mutable { carry(std::move(task)); }).detach();
}

void TaskThreads::carry(Task task) {
  for (;;) {
    task.work();
    {
      std::lock_guard lock(mu);
      ++parked;
    }
    task.finished();
    // What the task holds goes before the thread waits, not when it is reused.
    task = {};
    std::unique_lock lock(mu);
    handedOver.wait(lock, [&] { return !handed.empty(); });
    task = std::move(handed.front());
    handed.pop_front();
  }
}

TaskThreads& CopyingThreads() {
  // Never destroyed: its parked threads wait on it until the process ends.
  static TaskThreads* const threads = new TaskThreads();
  return *threads;
}
}  // namespace kr
