#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/platform.h"

namespace control {
// One time of restart.schedule: every day at hour:minute local time, or on
// one weekday only.
struct ScheduleEntry {
  std::string text;              // as written, blanks around it trimmed
  std::optional<unsigned> weekday;  // 0 Sunday ... 6 Saturday; none: every day
  int hour = 0;
  int minute = 0;
  bool operator==(const ScheduleEntry&) const = default;
};

// Reads "H:MM", "HH:MM" or a weekday ("Mon" ... "Sun", any letter case), a
// blank and the time. The error is the reason, for the loader's fault line.
base::Result<ScheduleEntry> ParseScheduleEntry(std::string_view text);

// The local calendar time of a moment: the platform's in use, a fixed zone
// with its own transitions in tests.
using LocalClock = std::function<platform::CivilTime(std::chrono::system_clock::time_point)>;

struct Due {
  std::chrono::system_clock::time_point at;
  std::string entry;  // the text of the entry that falls due then
};

// The first moment after `after` at which an entry falls due. A local time
// the clock skips that day (it jumps forward) is due at the jump, when the
// clock passes it; one the clock shows twice (it goes back) is due the first
// time only, so a caller that passes the last due moment as `after` never
// fires it twice. None without entries.
std::optional<Due> NextDue(const std::vector<ScheduleEntry>& entries, std::chrono::system_clock::time_point after,
                           const LocalClock& toLocal);
// Where the search for the next due moment starts at `now`: the last moment
// fired when the clock was set back less than a day before it, so that a
// time the clock shows again fires once; otherwise `now`. A last firing
// further ahead came from a clock that was wrong (a year ahead, then put
// right) and is forgotten, or nothing would fire until the clock caught up.
std::chrono::system_clock::time_point SearchStart(std::chrono::system_clock::time_point now,
                                                  std::optional<std::chrono::system_clock::time_point> lastFired);
}  // namespace control
