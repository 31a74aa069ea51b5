#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/control/schedule.h"

namespace control {
// Calls `fire` at each time of restart.schedule, on a thread of its own that
// sleeps until the next one is due: no wake-up before then. The thread
// starts with the first schedule that is not empty, so a supervisor without
// one holds none. SetEntries comes from any thread; fire must not call it.
class Scheduler {
 public:
  using Fire = std::function<void(const std::string& entry)>;
  explicit Scheduler(Fire fire, LocalClock toLocal = platform::ToLocal);
  // Stops the thread and joins it.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The schedule from now on, each text one that ParseScheduleEntry reads.
  void SetEntries(const std::vector<std::string>& texts);

 private:
  void loop(std::stop_token stop);

  const Fire fire;
  const LocalClock toLocal;
  std::mutex mu;
  std::condition_variable_any changed;
  std::vector<ScheduleEntry> entries;  // guarded by mu
  std::uint64_t version = 0;           // guarded by mu; counts SetEntries
  std::jthread worker;                 // last: stopped before the rest goes
};
}  // namespace control
