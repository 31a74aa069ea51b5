#pragma once
#include <cstdint>

namespace health {
// The consecutive failures of one kind of check in one run of the child,
// and what each new result means for the log and the restart.
// Used by the monitor's thread under its lock.
class Tally {
 public:
  enum class Event {
    None,            // a pass after a pass
    Failed,          // a failure that counts, below the limit
    FailedStarting,  // a failure inside the start period: not counted
    Recovered,       // the first pass after failures
    Unhealthy,       // the failure that reaches the limit
  };

  explicit Tally(std::int64_t failures) : failures(failures) {}

  // A new launch: nothing counted, the start period ahead again.
  void Reset();
  // One result; `inStartPeriod`: the start period's time has not run out.
  // A pass ends the start period early.
  Event Record(bool passed, bool inStartPeriod);

  std::int64_t Consecutive() const { return consecutive; }
  std::int64_t Limit() const { return failures; }
  bool LastFailed() const { return lastFailed; }
  // Whether a result came since the last Reset.
  bool Checked() const { return checked; }

 private:
  std::int64_t failures;
  std::int64_t consecutive = 0;
  bool lastFailed = false;
  bool checked = false;
  bool startEnded = false;  // a pass came: later failures count at once
};
}  // namespace health
