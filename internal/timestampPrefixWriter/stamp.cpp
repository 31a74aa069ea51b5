/*
 * Appends zero-padded decimal date and time fields to the caller's string, keeping what it already
 * holds.
 */
#include "internal/timestampPrefixWriter/stamp.h"

#include <algorithm>

namespace timestampPrefixWriter {
namespace {
// Appends `value` with at least `width` digits; negative values print as 0.
void appendPadded(std::string& out, int value, int width) {
  char digits[12];
  int count = 0;
  unsigned rest = static_cast<unsigned>(std::max(value, 0));
  // Digits are stored lowest first; the body runs once even for 0, so 0 still yields a digit.
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  // For 7 at width 3, count is 1: two zeros go out, then the digit, giving 007.
  for (int i = count; i < width; ++i) out += '0';
  while (count > 0) out += digits[--count];
}
}  // namespace

void AppendDateTime(std::string& out, const platform::CivilTime& local, char dateSeparator) {
  appendPadded(out, local.year, 4);
  out += dateSeparator;
  appendPadded(out, local.month, 2);
  out += dateSeparator;
  appendPadded(out, local.day, 2);
  out += ' ';
  appendPadded(out, local.hour, 2);
  out += ':';
  appendPadded(out, local.minute, 2);
  out += ':';
  appendPadded(out, local.second, 2);
}

void AppendMilliseconds(std::string& out, int millisecond) {
  out += '.';
  // The width is only a minimum: 1000 would take four digits.
  appendPadded(out, millisecond, 3);
}
}  // namespace timestampPrefixWriter
