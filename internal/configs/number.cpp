/*
 * Turns text into integers and booleans and doubles into text by fixed rules that don't depend on
 * the locale. readInt64() takes off the sign and the base prefix, checks the underscores, and
 * leaves the digits to readMagnitude(), which works unsigned; the sign and the signed limits are
 * applied last. On a failure the caller's output variable stays as it was.
 */
#include "internal/configs/number.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace configs {
namespace {
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is above every supported base, so the test d >= base refuses such a character without a
  // case of its own.
  return 99;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An underscore must follow a digit or a base prefix and precede a digit, so
// "1_000" and "0x_ff" pass while "_1", "1__0" and "1_" do not.
bool underscoresPlaced(std::string_view body, std::size_t prefixLength) {
  // A prefix counts as a digit here, which lets "0x_ff" and "0_7" through.
  bool afterDigit = prefixLength > 0;
  for (std::size_t i = prefixLength; i < body.size(); ++i) {
    if (body[i] == '_') {
      if (!afterDigit) return false;
      afterDigit = false;
    } else {
      afterDigit = true;
    }
  }
  // Empty text passes this check and is refused later by readMagnitude(), which wants at least one
  // digit.
  return afterDigit || body.size() == prefixLength;
}
}  // namespace

ReadStatus readMagnitude(std::string_view digits, int base, std::uint64_t& out) {
  if (digits.empty()) return ReadStatus::Syntax;
  std::uint64_t value = 0;
  bool overflow = false;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    const int d = digitValue(c);
    if (d >= base) return ReadStatus::Syntax;
    // Dividing the limit keeps the test itself from wrapping. For 18446744073709551616 the value
    // before the last digit is 1844674407370955161, above (2^64-1-6)/10 = 1844674407370955160. The
    // loop goes on after an overflow so that a wrong character further on still gives Syntax and
    // not Range.
    if (value > (kMax - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) overflow = true;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  if (overflow) return ReadStatus::Range;
  out = value;
  return ReadStatus::Ok;
}

ReadStatus readInt64(std::string_view text, std::int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  std::size_t prefix = 0;
  // A lone "0" stays decimal; taken as an octal prefix it would leave no digits and be refused.
  if (text.size() >= 2 && text[0] == '0') {
    switch (lower(text[1])) {
      case 'x': base = 16, prefix = 2; break;
      case 'o': base = 8, prefix = 2; break;
      case 'b': base = 2, prefix = 2; break;
      default: base = 8, prefix = 1; break;
    }
  }
  if (!underscoresPlaced(text, prefix)) return ReadStatus::Syntax;
  std::string digits;
  for (char c : text.substr(prefix)) {
    if (c != '_') digits += c;
  }
  std::uint64_t magnitude = 0;
  const ReadStatus status = readMagnitude(digits, base, magnitude);
  if (status != ReadStatus::Ok) return status;
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  // The negative side reaches one further: 9223372036854775808 is accepted with a minus and out of
  // range without it.
  if (magnitude > kMaxPositive + (negative ? 1 : 0)) return ReadStatus::Range;
  // Negate in unsigned arithmetic so the most negative value needs no special case.
  out = static_cast<std::int64_t>(negative ? ~magnitude + 1 : magnitude);
  return ReadStatus::Ok;
}

ReadStatus readBool(std::string_view text, bool& out) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") {
    out = true;
    return ReadStatus::Ok;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") {
    out = false;
    return ReadStatus::Ok;
  }
  return ReadStatus::Syntax;
}

std::string formatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest scientific form carries the fewest digits that read back
  // exactly; they are then placed around the decimal point by the exponent.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view form(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = form.find('e');
  std::string_view mantissa = form.substr(0, e);
  int exponent = 0;
  // from_chars() doesn't accept a leading plus, so it is stepped over; a minus is left for it to
  // read.
  std::from_chars(form.data() + e + 1 + (form[e + 1] == '+' ? 1 : 0), form.data() + form.size(), exponent);
  std::string out;
  if (!mantissa.empty() && mantissa[0] == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const long point = 1L + exponent;  // digits before the decimal point
  const long count = static_cast<long>(digits.size());
  // Three layouts. 1e-5 has point -4 and gives "0." with four zeros and "1"; 1e3 has point 4 and
  // one digit, so three zeros follow; 123456.789 has point 6 of nine digits and is split there.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}
}  // namespace configs
