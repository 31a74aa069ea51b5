#pragma once
#include <string>

#include "internal/platform/platform.h"

namespace timestampPrefixWriter {
// The date-and-time text shared by the child's lines and the supervisor's own
// lines, so the two kinds of line in one log cannot drift apart in layout.

// Appends "YYYY<sep>MM<sep>DD HH:MM:SS": the child's lines use '-', the
// supervisor log '/'. Every field is zero-padded; a year past 9999 keeps all
// its digits, one before year 0 prints as 0000.
void AppendDateTime(std::string& out, const platform::CivilTime& local, char dateSeparator);

// Appends ".mmm", the milliseconds as exactly three digits.
void AppendMilliseconds(std::string& out, int millisecond);
}  // namespace timestampPrefixWriter
