#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace configs {
// How reading a number or a boolean from text went.
enum class ReadStatus { Ok, Syntax, Range };

// The value of `digits` in `base` (2, 8, 10 or 16): Syntax for no digits or a
// character that is not a digit of the base, Range above 2^64-1.
ReadStatus readMagnitude(std::string_view digits, int base, std::uint64_t& out);

// Reads text as a signed 64-bit integer: an optional sign, then decimal
// digits, or 0x, 0o, 0b (either letter case) with digits of that base, or a
// leading 0 with octal digits. An underscore may stand between two digits or
// after a prefix. Nothing else is accepted, blanks and empty text included.
ReadStatus readInt64(std::string_view text, std::int64_t& out);

// Reads 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
ReadStatus readBool(std::string_view text, bool& out);

// The shortest decimal digits that read back as the same number, written
// without an exponent: 2.5, 1000, 0.0001. Infinities and not-a-number read
// "+Inf", "-Inf" and "NaN".
std::string formatFloat(double value);
}  // namespace configs
