/*
 * Builds the text shown in messages: escaped strings, lists, time spans and filled templates.
 * Quote and EscapeUnprintable share one escaping loop, which reads a character at a time through
 * DecodeRune and differs only by a flag for quotes and backslashes. Format sends its %q arguments
 * through Quote and copies the others, so lists and spans must already be text when they reach it.
 * Each function returns a fresh string and keeps nothing between calls, so they can be called in
 * any order.
 */
#include "internal/base/format.h"

#include <cstdint>

#include "internal/base/utf8.h"

namespace base {
namespace {
const char kHex[] = "0123456789abcdef";

// Characters outside letters, marks, numbers, punctuation and symbols: the
// separators and format characters a reader cannot see, private use and
// non-characters. ASCII space prints.
bool printable(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0)) return false;
  if (r == 0xAD || r == 0x061C || r == 0x1680 || r == 0x180E) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  // Clearing the lowest bit catches the last two code points of each plane at once: 0x1FFFE and
  // 0x1FFFF both leave 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  // Of this block only the variation selectors print; the tag characters before them are escaped.
  if (r >= 0xE0000 && r <= 0xE0FFF) return r >= 0xE0100 && r <= 0xE01EF;
  if (r >= 0xF0000) return false;
  return true;
}

// Writes exactly `digits` digits, highest first and with leading zeros: 0x85 in 4 digits gives
// 0085. Higher bits are dropped, so the caller must pick a width that holds the value.
void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// The whole units and, when there is a rest, a full stop and its digits
// without trailing zeros; `scale` is the unit in the span's smallest steps.
void appendFraction(std::string& out, std::uint64_t value, std::uint64_t scale) {
  out += std::to_string(value / scale);
  std::uint64_t rest = value % scale;
  if (rest == 0) return;
  std::string digits;
  // Going down one decimal place at a time keeps the zeros after the full stop. For 1'050 at scale
  // 1'000 the rest is 50, the digits are 0, 5, 0, and the result is 1.05. This needs a scale that
  // is a power of ten.
  for (std::uint64_t s = scale / 10; s > 0; s /= 10) {
    digits += static_cast<char>('0' + rest / s);
    rest %= s;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  out += '.';
  out += digits;
}

// Appends `text` with what does not print escaped; `quoted`: the quotes and
// backslashes too, as between the quotes of Quote.
void appendEscaped(std::string& out, std::string_view text, bool quoted) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t r;
    std::size_t len = DecodeRune(text, i, r);
    // Only the one bad byte is escaped and decoding restarts at the next, so the loop moves on and
    // valid text after it is kept.
    if (len == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    // This has to come before the switch, which would escape both characters.
    if (!quoted && (r == '"' || r == '\\')) {
      out += static_cast<char>(r);
      ++i;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (printable(r)) {
          out.append(text.substr(i, len));
        } else if (r < 0x20 || r == 0x7F) {
          out += "\\x";
          appendHex(out, r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          appendHex(out, r, 4);
        } else {
          out += "\\U";
          appendHex(out, r, 8);
        }
    }
    i += len;
  }
}
}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  appendEscaped(out, text, true);
  out += '"';
  return out;
}

std::string EscapeUnprintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, false);
  return out;
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

std::string FormatSpan(std::chrono::nanoseconds span) {
  const std::int64_t ns = span.count();
  // Without this, zero would take the nanosecond branch and read 0ns.
  if (ns == 0) return "0s";
  std::string out = ns < 0 ? "-" : "";
  // The magnitude as unsigned, so the most negative span has one too.
  const std::uint64_t u = ns < 0 ? ~static_cast<std::uint64_t>(ns) + 1 : static_cast<std::uint64_t>(ns);
  constexpr std::uint64_t kSecond = 1'000'000'000;
  if (u < kSecond) {
    if (u < 1'000) {
      out += std::to_string(u) + "ns";
    } else if (u < 1'000'000) {
      appendFraction(out, u, 1'000);
      out += "µs";
    } else {
      appendFraction(out, u, 1'000'000);
      out += "ms";
    }
    return out;
  }
  const std::uint64_t totalSeconds = u / kSecond;
  const std::uint64_t hours = totalSeconds / 3600;
  const std::uint64_t minutes = totalSeconds / 60 % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  // The test is on the total, not on `minutes`, so a full hour keeps its zero minutes: 3600
  // seconds give 1h0m0s.
  if (totalSeconds >= 60) out += std::to_string(minutes) + "m";
  // The part below a minute is taken in nanoseconds to keep its fraction: 90.5 seconds leave
  // 30'500'000'000, written as 30.5.
  appendFraction(out, u % (60 * kSecond), kSecond);
  out += 's';
  return out;
}

std::string Format(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A percent sign that ends the format has no verb after it and is copied as it is.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out += '%';
    } else if (next == args.end()) {
      // Running out of arguments leaves a visible mark in the message instead of reading past the
      // list. Surplus arguments are ignored.
      out += "%!";
      out += verb;
      out += "(MISSING)";
    } else if (verb == 'q') {
      out += Quote(*next++);
    } else {
      out += *next++;
    }
  }
  return out;
}
}  // namespace base
