#include "internal/control/scheduler.h"

#include <utility>

namespace control {
Scheduler::Scheduler(Fire fire, LocalClock toLocal) : fire(std::move(fire)), toLocal(std::move(toLocal)) {}

Scheduler::~Scheduler() {
  if (worker.joinable()) {
    worker.request_stop();
    worker.join();
  }
}

void Scheduler::SetEntries(const std::vector<std::string>& texts) {
  std::vector<ScheduleEntry> parsed;
  for (const auto& text : texts) {
    if (auto [entry, err] = ParseScheduleEntry(text); !err) parsed.push_back(std::move(entry));
  }
  {
    std::lock_guard lock(mu);
    entries = std::move(parsed);
    ++version;
    if (!worker.joinable() && !entries.empty()) {
      worker = std::jthread([this](std::stop_token stop) { loop(stop); });
    }
  }
  changed.notify_all();
}

// The last moment fired is where the next search starts (see SearchStart),
// so a time the clock shows twice, or shows again after being set back,
// fires once.
void Scheduler::loop(std::stop_token stop) {
  std::optional<std::chrono::system_clock::time_point> lastFired;
  std::unique_lock lock(mu);
  while (!stop.stop_requested()) {
    const auto after = SearchStart(std::chrono::system_clock::now(), lastFired);
    const std::optional<Due> due = NextDue(entries, after, toLocal);
    const std::uint64_t seen = version;
    const auto edited = [&] { return version != seen; };
    if (!due) {
      changed.wait(lock, stop, edited);
      continue;
    }
    // The deadline is on the system clock, so a clock that is set forward
    // wakes the wait when it passes the time, as the schedule means.
    if (changed.wait_until(lock, stop, due->at, edited)) continue;
    if (stop.stop_requested() || std::chrono::system_clock::now() < due->at) continue;
    lastFired = due->at;
    lock.unlock();
    fire(due->entry);
    lock.lock();
  }
}
}  // namespace control
