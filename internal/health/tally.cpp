/*
 * Counts failures since the last pass and turns each result into an event for the log and the
 * restart.
 */
#include "internal/health/tally.h"

namespace health {
void Tally::Reset() {
  consecutive = 0;
  lastFailed = false;
  checked = false;
  startEnded = false;
}

Tally::Event Tally::Record(bool passed, bool inStartPeriod) {
  checked = true;
  if (passed) {
    startEnded = true;
    consecutive = 0;
    // Read before the flag is cleared, or no pass could be told as a recovery.
    const bool recovered = lastFailed;
    lastFailed = false;
    return recovered ? Event::Recovered : Event::None;
  }
  lastFailed = true;
  // Leaves the count alone, but lastFailed is already set, so the next pass still reads as
  // Recovered.
  if (inStartPeriod && !startEnded) return Event::FailedStarting;
  ++consecutive;
  // Past the limit each further counted failure is Unhealthy again, until a pass or Reset.
  return consecutive >= failures ? Event::Unhealthy : Event::Failed;
}
}  // namespace health
