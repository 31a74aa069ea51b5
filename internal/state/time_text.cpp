/*
 * Turns clock moments into RFC 3339 text and back, with its own integer calendar arithmetic for
 * the UTC side. LocalTimeText finds the zone's offset by reading the local calendar fields as if
 * they were UTC; ParseTimeText checks the text at fixed positions and subtracts the offset it
 * states.
 */
#include "internal/state/time_text.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "internal/platform/platform.h"

namespace state {
namespace {
using std::chrono::seconds;
using std::chrono::system_clock;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years run from March here, which puts the leap day last: February 2024 belongs to year 2023,
  // as month 11 counted from 0.
  year -= month <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: year -1 gives era
  // -1, not 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Moves day 0 from 0000-03-01 to 1970-01-01. For the latter, era is 4 and dayOfEra 135080, and
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

std::int64_t civilSeconds(std::int64_t year, int month, int day, int hour, int minute, int second) {
  return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
         minute * 60 + second;
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}
}  // namespace

std::string LocalTimeText(system_clock::time_point moment) {
  // Rounds down before 1970 too, where a plain duration_cast would round toward zero.
  const auto whole = std::chrono::floor<seconds>(moment);
  const platform::CivilTime local = platform::ToLocal(whole);
  // The offset is what the local calendar reads ahead of UTC at that moment.
  const std::int64_t offset =
      civilSeconds(local.year, local.month, local.day, local.hour, local.minute, local.second) -
      std::chrono::duration_cast<seconds>(whole.time_since_epoch()).count();
  const char sign = offset < 0 ? '-' : '+';
  // Splitting the magnitude keeps hours and minutes positive: -19800 prints as -05:30.
  const std::int64_t magnitude = offset < 0 ? -offset : offset;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", local.year, local.month, local.day,
                local.hour, local.minute, local.second, sign, static_cast<int>(magnitude / 3600),
                static_cast<int>(magnitude / 60 % 60));
  return text;
}

std::optional<system_clock::time_point> ParseTimeText(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The length check comes before any direct indexing; 20 is the shortest form, ending in Z, so
  // text[19] exists below.
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // Second 60, a leap second, counts as the first of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (text[at] == '.') {
    // The first digit's weight in nanoseconds: .250 gives 250000000. After nine digits it is 0, so
    // further digits add nothing.
    std::int64_t scale = 100000000;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      nanos += (text[at] - '0') * scale;
      scale /= 10;
    }
  }
  std::int64_t offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else {
    int offsetHours, offsetMinutes;
    if (at + 6 != text.size() || (text[at] != '+' && text[at] != '-') || !digits(text, at + 1, 2, offsetHours) ||
        text[at + 3] != ':' || !digits(text, at + 4, 2, offsetMinutes)) {
      return std::nullopt;
    }
    offset = (offsetHours * 3600 + offsetMinutes * 60) * (text[at] == '-' ? -1 : 1);
    at += 6;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t utc = civilSeconds(year, month, day, hour, minute, second) - offset;
  // A moment the clock cannot hold (year 1 or 9999 in nanoseconds) is none.
  constexpr std::int64_t kClockSeconds = std::chrono::duration_cast<seconds>(system_clock::duration::max()).count();
  // Both bounds are strict, which leaves room for the fraction added below.
  if (utc <= -kClockSeconds || utc >= kClockSeconds) return std::nullopt;
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(seconds(utc)) +
                                  std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(nanos)));
}
}  // namespace state
