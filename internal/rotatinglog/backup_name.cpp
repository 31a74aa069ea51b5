/*
 * Builds the names of backups from the active file's name and a moment, and recovers the moment
 * from such a name. The parts from splitName serve both directions: backupName puts the time
 * between prefix and extension, and parseBackupName strips those two off and has parseTime judge
 * what remains. Writer and reader must pass the same `local`, since the name carries no zone.
 * Nothing here touches the disk or keeps state.
 */
#include "internal/rotatinglog/backup_name.h"

#include <cstdio>
#include <filesystem>

#include "internal/platform/platform.h"

namespace rotatinglog {
namespace {
using TimePoint = std::chrono::system_clock::time_point;

// The clock counts nanoseconds in 64 bits, which covers these years only.
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;

bool isSeparator(char c) {
  // Windows takes both slashes; elsewhere a backslash is part of a name.
  return c == '/' || (std::filesystem::path::preferred_separator == '\\' && c == '\\');
}

platform::CivilTime toCivil(TimePoint moment, bool local) {
  if (local) return platform::ToLocal(moment);
  using namespace std::chrono;
  // floor, unlike a cast, rounds towards the past before 1970 too: half a millisecond before the
  // epoch becomes 23:59:59.999 of the day before. It also keeps ms - day from going negative.
  const auto ms = floor<milliseconds>(moment);
  const auto day = floor<days>(ms);
  const year_month_day date(day);
  const hh_mm_ss clock(ms - day);
  return {static_cast<int>(date.year()), static_cast<int>(unsigned(date.month())),
          static_cast<int>(unsigned(date.day())), static_cast<int>(clock.hours().count()),
          static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
          static_cast<int>(clock.subseconds().count())};
}

TimePoint fromCivil(const platform::CivilTime& civil, bool local) {
  if (local) return platform::FromLocal(civil);
  using namespace std::chrono;
  // Relies on parseTime having refused impossible dates; nothing is checked again here.
  const sys_days day = year(civil.year) / month(civil.month) / civil.day;
  return TimePoint(day) + hours(civil.hour) + minutes(civil.minute) + seconds(civil.second) +
         milliseconds(civil.millisecond);
}

// Reads a decimal number of minDigits to maxDigits digits at `pos`.
bool readNumber(std::string_view text, std::size_t& pos, std::size_t minDigits,
                std::size_t maxDigits, int& out) {
  // Stops at maxDigits even if more digits follow, leaving them to fail the next readChar: an hour
  // of "009" reads as 00 and then meets "9" where a hyphen is due. `pos` has moved even when the
  // result is false.
  std::size_t count = 0;
  out = 0;
  while (count < maxDigits && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    out = out * 10 + (text[pos] - '0');
    ++pos;
    ++count;
  }
  return count >= minDigits;
}

bool readChar(std::string_view text, std::size_t& pos, char want) {
  if (pos >= text.size() || text[pos] != want) return false;
  ++pos;
  return true;
}

// "2006-01-02T15-04-05.000" with every field of fixed width except the hour.
std::optional<platform::CivilTime> parseTime(std::string_view text) {
  platform::CivilTime t;
  std::size_t pos = 0;
  // The reads share `pos` and depend on && running left to right and stopping at the first
  // mismatch. The last test refuses anything after the milliseconds.
  const bool shaped =
      readNumber(text, pos, 4, 4, t.year) && readChar(text, pos, '-') &&
      readNumber(text, pos, 2, 2, t.month) && readChar(text, pos, '-') &&
      readNumber(text, pos, 2, 2, t.day) && readChar(text, pos, 'T') &&
      readNumber(text, pos, 1, 2, t.hour) && readChar(text, pos, '-') &&
      readNumber(text, pos, 2, 2, t.minute) && readChar(text, pos, '-') &&
      readNumber(text, pos, 2, 2, t.second) && readChar(text, pos, '.') &&
      readNumber(text, pos, 3, 3, t.millisecond) && pos == text.size();
  if (!shaped) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(t.year),
                                         std::chrono::month(static_cast<unsigned>(t.month)),
                                         std::chrono::day(static_cast<unsigned>(t.day))};
  // date.ok() knows the length of each month, so 2025-02-29 fails and 2024-02-29 passes.
  if (!date.ok() || t.year < kFirstYear || t.year > kLastYear) return std::nullopt;
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}
}  // namespace

NameParts splitName(const std::string& filename) {
  std::size_t slash = filename.size();
  while (slash > 0 && !isSeparator(filename[slash - 1])) --slash;
  NameParts parts;
  parts.directory = filename.substr(0, slash);
  // The separator goes, except where it is all that names the root ("/",
  // "C:\"): without it those would mean the current directory.
  const std::size_t n = parts.directory.size();
  // "logs/" becomes "logs"; "/" stays because n is 1, and "C:\" because a colon precedes its
  // separator.
  if (n > 1 && parts.directory[n - 2] != ':') parts.directory.pop_back();
  const std::string base = filename.substr(slash);
  // The last full stop decides: "korvalen.tar.log" gives prefix "korvalen.tar" and extension
  // ".log".
  const std::size_t dot = base.rfind('.');
  parts.prefix = dot == std::string::npos ? base : base.substr(0, dot);
  parts.extension = dot == std::string::npos ? "" : base.substr(dot);
  return parts;
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  // A root kept its separator in splitName, so adding another would give "//name".
  if (isSeparator(directory.back())) return directory + name;
  return directory + "/" + name;
}

std::string formatBackupTime(TimePoint moment, bool local) {
  const platform::CivilTime t = toCivil(moment, local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return text;
}

std::string backupName(const NameParts& parts, TimePoint moment, bool local) {
  return parts.prefix + "-" + formatBackupTime(moment, local) + parts.extension;
}

std::optional<TimePoint> parseBackupName(const NameParts& parts, std::string_view name,
                                         bool local) {
  const std::string head = parts.prefix + "-";
  if (!name.starts_with(head)) return std::nullopt;
  name.remove_prefix(head.size());
  // Taken off once and before the extension, which it follows in a compressed backup's name. After
  // ".log.gz.gz" a ".gz" is left, and the check for ".log" fails.
  if (name.ends_with(".gz")) name.remove_suffix(3);
  // An empty extension matches any name and removes nothing, so parseTime then sees all that
  // follows the hyphen.
  if (!name.ends_with(parts.extension)) return std::nullopt;
  name.remove_suffix(parts.extension.size());
  const auto civil = parseTime(name);
  if (!civil) return std::nullopt;
  return fromCivil(*civil, local);
}
}  // namespace rotatinglog
