/*
 * Paces writes through lastWrite and dirty: Changed sets dirty only once lastWrite has a value, so
 * Due can dereference it, and Wrote restarts the gap.
 */
#include "internal/state/write_pacing.h"

namespace state {
bool WritePacing::Changed(Clock::time_point now) {
  if (dirty) return false;
  if (!lastWrite || now - *lastWrite >= kGap) return true;
  dirty = true;
  return false;
}

std::optional<WritePacing::Clock::time_point> WritePacing::Due() const {
  if (!dirty) return std::nullopt;
  return *lastWrite + kGap;
}

void WritePacing::Wrote(Clock::time_point now) {
  lastWrite = now;
  dirty = false;
}
}  // namespace state
