#include "internal/control/schedule.h"

#include <array>
#include <cctype>

#include "internal/base/format.h"

namespace control {
namespace {
using std::chrono::system_clock;
using Seconds = std::chrono::seconds;

constexpr const char* kMsgBadEntry = "%q is not a time of day: expected H:MM, HH:MM or a weekday (Mon…Sun) and the time";
constexpr std::array<std::string_view, 7> kWeekdays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// "H:MM" or "HH:MM" within a day.
bool readTime(std::string_view text, int& hour, int& minute) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3) return false;
  for (const char c : text.substr(0, colon)) {
    if (!digit(c)) return false;
  }
  if (!digit(text[colon + 1]) || !digit(text[colon + 2])) return false;
  hour = 0;
  for (const char c : text.substr(0, colon)) hour = hour * 10 + (c - '0');
  minute = (text[colon + 1] - '0') * 10 + (text[colon + 2] - '0');
  return hour < 24 && minute < 60;
}

std::optional<unsigned> readWeekday(std::string_view word) {
  if (word.size() != 3) return std::nullopt;
  std::string lower;
  for (const char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (unsigned i = 0; i < kWeekdays.size(); ++i) {
    if (kWeekdays[i] == lower) return i;
  }
  return std::nullopt;
}

// A calendar time as if it were UTC: local times compare and subtract as
// plain seconds this way.
Seconds naive(const platform::CivilTime& t) {
  const std::chrono::sys_days day = std::chrono::year(t.year) / t.month / t.day;
  return std::chrono::duration_cast<Seconds>(day.time_since_epoch()) + std::chrono::hours(t.hour) +
         std::chrono::minutes(t.minute) + Seconds(t.second);
}

system_clock::time_point moment(Seconds sinceEpoch) { return system_clock::time_point(sinceEpoch); }

// The first moment whose local time has reached `target` (a naive local
// time). The offsets a day before and after bound what the clock can read
// around it: a moment that shows `target` under either is the answer, the
// earlier one when both do; otherwise `target` lies in a jump forward, and
// the jump itself is found between the two candidates.
system_clock::time_point firstReaching(Seconds target, const LocalClock& toLocal) {
  const auto offsetAt = [&](Seconds t) { return naive(toLocal(moment(t))) - t; };
  const Seconds day = std::chrono::hours(24);
  const Seconds before = target - offsetAt(target - day);
  const Seconds after = target - offsetAt(target + day);
  const auto shows = [&](Seconds t) { return naive(toLocal(moment(t))) == target; };
  std::optional<Seconds> best;
  for (const Seconds candidate : {before, after}) {
    if (shows(candidate) && (!best || candidate < *best)) best = candidate;
  }
  if (best) return moment(*best);
  Seconds low = std::min(before, after);   // still shows an earlier time
  Seconds high = std::max(before, after);  // shows a later one
  while (high - low > Seconds(1)) {
    const Seconds middle = low + (high - low) / 2;
    if (naive(toLocal(moment(middle))) >= target) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return moment(high);
}
}  // namespace

base::Result<ScheduleEntry> ParseScheduleEntry(std::string_view text) {
  const std::string_view written = trim(text);
  const base::Error bad(base::Format(kMsgBadEntry, {written}));
  ScheduleEntry entry;
  entry.text = std::string(written);
  std::string_view time = written;
  if (const auto blank = written.find_first_of(" \t"); blank != std::string_view::npos) {
    entry.weekday = readWeekday(written.substr(0, blank));
    if (!entry.weekday) return {{}, bad};
    time = trim(written.substr(blank));
  }
  if (!readTime(time, entry.hour, entry.minute)) return {{}, bad};
  return {std::move(entry), {}};
}

std::optional<Due> NextDue(const std::vector<ScheduleEntry>& entries, system_clock::time_point after,
                           const LocalClock& toLocal) {
  if (entries.empty()) return std::nullopt;
  const platform::CivilTime now = toLocal(after);
  const std::chrono::sys_days today = std::chrono::year(now.year) / now.month / now.day;
  std::optional<Due> first;
  // From yesterday, whose late times a jump may carry past midnight, to a
  // week ahead, which holds every weekday.
  for (int offset = -1; offset <= 7; ++offset) {
    const std::chrono::sys_days day = today + std::chrono::days(offset);
    const unsigned weekday = std::chrono::weekday(day).c_encoding();
    for (const ScheduleEntry& entry : entries) {
      if (entry.weekday && *entry.weekday != weekday) continue;
      const Seconds target = std::chrono::duration_cast<Seconds>(day.time_since_epoch()) +
                             std::chrono::hours(entry.hour) + std::chrono::minutes(entry.minute);
      const auto at = firstReaching(target, toLocal);
      if (at <= after || (first && first->at <= at)) continue;
      first = Due{at, entry.text};
    }
  }
  return first;
}
system_clock::time_point SearchStart(system_clock::time_point now, std::optional<system_clock::time_point> lastFired) {
  constexpr auto kSetBackAtMost = std::chrono::hours(24);
  if (lastFired && *lastFired > now && *lastFired - now <= kSetBackAtMost) return *lastFired;
  return now;
}
}  // namespace control
