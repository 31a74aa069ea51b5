/*
 * Expiry is lazy: no timer runs, and the stamp list is pruned by a fresh clock reading just before
 * its size is used. Both ways to record a hard end meet in recordHard, while a soft exit code
 * returns earlier and leaves the list alone. New limits therefore show at the next call that
 * prunes.
 */
#include "internal/restartTracker/model.h"

#include <algorithm>
#include <utility>

namespace restartTracker {

Model New(std::int64_t maxCount, std::chrono::nanoseconds window, std::int64_t softRestartCode,
          Model::Clock now) {
  Model model;
  model.maxCount = maxCount;
  model.window = window;
  model.softRestartCode = softRestartCode;
  model.now = now ? std::move(now) : [] {
    return Model::Stamp{std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
  };
  return model;
}

bool Model::RecordRestart(std::int64_t exitCode) {
  const Stamp stamp = now();
  if (exitCode == softRestartCode) {
    ++softRestarts;
    return true;
  }
  return recordHard(stamp);
}

bool Model::RecordHardRestart() { return recordHard(now()); }

bool Model::recordHard(const Stamp& stamp) {
  dropExpired(stamp);
  // Signed on purpose: compared with an unsigned size, a maxCount of -1 would turn huge and allow
  // every restart. A refused end is not stored, so it cannot prolong the refusal.
  if (static_cast<std::int64_t>(timestamps.size()) >= maxCount) return false;
  timestamps.push_back(stamp);
  return true;
}

Model::Stats Model::GetStats() {
  dropExpired(now());
  return {static_cast<std::int64_t>(timestamps.size()), softRestarts};
}

void Model::SetLimits(std::int64_t newMaxCount, std::chrono::nanoseconds newWindow, std::int64_t newSoftCode) {
  maxCount = newMaxCount;
  window = newWindow;
  softRestartCode = newSoftCode;
}

// An entry exactly `window` old no longer counts; with a window of zero or
// less nothing is kept at all.
void Model::dropExpired(const Stamp& stamp) {
  std::erase_if(timestamps, [&](const Stamp& entry) { return !(stamp.steady - entry.steady < window); });
}
}  // namespace restartTracker
