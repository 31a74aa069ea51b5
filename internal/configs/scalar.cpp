/*
 * Types one unquoted scalar by trying the readings in a fixed order: null, boolean, integer,
 * float, time stamp, and text when nothing else fits. The number readers either set the kind with
 * its value field and return true, or return false before touching the Value, so the next reading
 * starts from an unchanged result. The scalar's own spelling is stored before they run. The time
 * stamp helpers pass one index along the text, so they have to be called in the order of the
 * fields.
 */
#include "internal/configs/scalar.h"

#include <charconv>
#include <limits>
#include <string>

#include "internal/configs/number.h"

namespace configs {
namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Drops underscores wherever they stand, so "1_000" becomes "1000" and "0x_ff" becomes "0xff".
// Callers look at the first character beforehand, which is why "_1" never gets here.
std::string withoutUnderscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

bool typeInteger(std::string_view text, Value& value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Tested after one sign is gone and before underscores are removed: "_1" and "+-1" are refused
  // here.
  if (text.empty() || !isDigit(text[0])) return false;
  const std::string plain = withoutUnderscores(text);
  std::string_view digits = plain;
  int base = 10;
  // The size test keeps a lone "0" decimal; taken as octal, it would lose its only digit.
  if (plain.size() >= 2 && plain[0] == '0') {
    const char marker = lower(plain[1]);
    if (marker == 'x' || marker == 'o' || marker == 'b') {
      base = marker == 'x' ? 16 : marker == 'o' ? 8 : 2;
      digits.remove_prefix(2);
    } else if (plain.find_first_not_of("01234567") == std::string::npos) {
      // 010 is 8; 09 is not octal and stays the decimal 9.
      base = 8;
      digits.remove_prefix(1);
    }
  }
  std::uint64_t magnitude = 0;
  // A decimal beyond 64 bits or a text such as "1.5" gives up here and gets its chance in
  // typeFloat.
  if (readMagnitude(digits, base, magnitude) != ReadStatus::Ok) return false;
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  if (negative) {
    // The negative range reaches one further than the positive: 9223372036854775808 fits only with
    // a minus sign.
    if (magnitude > kMaxPositive + 1) return false;
    value.kind = Value::Kind::Int;
    // Negates in unsigned arithmetic, where wrapping is defined. Negating a signed value would
    // overflow for -2^63, whose magnitude has no positive int64.
    value.intValue = static_cast<std::int64_t>(~magnitude + 1);
  } else if (magnitude <= kMaxPositive) {
    value.kind = Value::Kind::Int;
    value.intValue = static_cast<std::int64_t>(magnitude);
  } else {
    value.kind = Value::Kind::Uint;
    value.uintValue = magnitude;
  }
  return true;
}

// digits* [. digits*] [e [sign] digits+], with at least one mantissa digit.
bool floatShaped(std::string_view text) {
  std::size_t i = 0, mantissaDigits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++mantissaDigits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++mantissaDigits;
  }
  // Digits on both sides of the point count together, so "1." and ".5" pass while "." does not.
  if (mantissaDigits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponentStart = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    // Refuses "1e" and "1e+", which have an exponent mark but no exponent.
    if (i == exponentStart) return false;
  }
  return i == text.size();
}

bool typeFloat(std::string_view text, Value& value) {
  // Compared before the sign is taken off, so "-.nan" is not a number and ends as text.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    value.kind = Value::Kind::Float;
    value.floatValue = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == ".inf" || text == ".Inf" || text == ".INF") {
    value.kind = Value::Kind::Float;
    value.floatValue = negative ? -std::numeric_limits<double>::infinity()
                                : std::numeric_limits<double>::infinity();
    return true;
  }
  if (text.empty()) return false;
  std::string plain;
  if (isDigit(text[0])) {
    plain = withoutUnderscores(text);
  } else if (text[0] == '.' && text.size() > 1 && isDigit(text[1])) {
    // Underscores stay in when the point comes first: ".5_0" then fails floatShaped, while
    // "1_000.5" is read as 1000.5.
    plain = std::string(text);
  } else {
    return false;
  }
  if (!floatShaped(plain)) return false;
  // std::from_chars takes a leading minus but no plus, so the sign was cut off above and only the
  // minus comes back.
  if (negative) plain.insert(plain.begin(), '-');
  double parsed = 0;
  const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), parsed);
  // A number too large or too small for a double stays the text it was.
  if (result.ec != std::errc() || result.ptr != plain.data() + plain.size()) return false;
  value.kind = Value::Kind::Float;
  value.floatValue = parsed;
  return true;
}

// Reads 1 to `most` digits at text[i].
bool readDigits(std::string_view text, std::size_t& i, std::size_t least, std::size_t most, int& out) {
  std::size_t n = 0;
  out = 0;
  while (i < text.size() && n < most && isDigit(text[i])) out = out * 10 + (text[i++] - '0'), ++n;
  // Digits beyond `most` are left for the next check: "20240-01-02" yields the year 2024, then
  // expect finds '0' instead of '-'. The index stays advanced even on failure.
  return n >= least;
}

bool expect(std::string_view text, std::size_t& i, char c) {
  if (i >= text.size() || text[i] != c) return false;
  ++i;
  return true;
}

// `month` must be 1 to 12, since it indexes the table. 2000 and 2024 are leap years, 1900 is not.
int daysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads from `i` to the end of the text and fails if anything is left over. Without a zone the
// time is still complete.
bool timeOfDay(std::string_view text, std::size_t& i) {
  int hour = 0, minute = 0, second = 0;
  if (!readDigits(text, i, 1, 2, hour) || !expect(text, i, ':') || !readDigits(text, i, 2, 2, minute) ||
      !expect(text, i, ':') || !readDigits(text, i, 2, 2, second)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size()) return true;
  if (text[i] == 'Z') return ++i == text.size();
  if (text[i] != '+' && text[i] != '-') return false;
  ++i;
  int zoneHour = 0, zoneMinute = 0;
  // The zone hour may stand alone, as in "-5". Minutes need a colon, so "+0300" leaves digits over
  // and fails at the end.
  if (!readDigits(text, i, 1, 2, zoneHour) || zoneHour > 23) return false;
  if (i < text.size() && text[i] == ':') {
    ++i;
    if (!readDigits(text, i, 2, 2, zoneMinute) || zoneMinute > 59) return false;
  }
  return i == text.size();
}
}  // namespace

bool isTimestamp(std::string_view text) {
  std::size_t i = 0;
  int year = 0, month = 0, day = 0;
  if (!readDigits(text, i, 4, 4, year) || !expect(text, i, '-') || !readDigits(text, i, 1, 2, month) ||
      !expect(text, i, '-') || !readDigits(text, i, 1, 2, day)) {
    return false;
  }
  // The month is checked first because daysInMonth relies on it.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
  if (i == text.size()) return true;
  if (text[i] == 'T' || text[i] == 't') {
    ++i;
  } else if (text[i] == ' ' || text[i] == '\t') {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  } else {
    return false;
  }
  // Once a separator was read a time must follow, so "2024-01-02T" is no time stamp.
  return timeOfDay(text, i);
}

Value typePlainScalar(std::string_view text) {
  Value value;
  // Null returns the untouched default Value, without the spelling that other kinds keep in
  // `text`.
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return value;
  value.text = std::string(text);
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" ||
      text == "FALSE") {
    value.kind = Value::Kind::Bool;
    value.boolValue = text[0] == 't' || text[0] == 'T';
    return value;
  }
  // Integers go first because "42" also has the shape of a float and would otherwise become one.
  if (typeInteger(text, value) || typeFloat(text, value)) return value;
  value.kind = isTimestamp(text) ? Value::Kind::Timestamp : Value::Kind::Text;
  return value;
}
}  // namespace configs
