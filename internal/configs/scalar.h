#pragma once
#include <string_view>

#include "internal/configs/value.h"

namespace configs {
// Types a plain (unquoted) scalar by the YAML 1.2 core schema, widened the way
// configuration files are written in practice: binary 0b and leading-zero
// octal integers, underscores inside numbers, integers up to 2^64-1 and date
// time stamps. Null, boolean, integer, floating-point, time stamp, or text.
// The result's line is left for the caller.
Value typePlainScalar(std::string_view text);

// True for a date (year-month-day), optionally followed by a time of day and
// a zone, that names a real day and time.
bool isTimestamp(std::string_view text);
}  // namespace configs
