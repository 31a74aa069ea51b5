/*
 * Checks UTF-8 and converts it to and from UTF-16. DecodeRune is the strict reader: IsValidUtf8
 * stops at the first sequence it refuses, while AppendUtf16 writes a replacement and goes on one
 * byte later. IncompleteUtf8Tail searches from the end with its own lead-byte rules, since
 * DecodeRune answers 0 both for a cut sequence and for a broken one. The Append functions add to
 * `out` and leave what it already holds.
 */
#include "internal/base/utf8.h"

namespace base {
// `i` must be below text.size(), as the first byte is read without a check. `rune` may be changed
// even when the result is 0, so it counts only with a nonzero length.
std::size_t DecodeRune(std::string_view text, std::size_t i, char32_t& rune) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // The high bits of the lead give the length and its low bits start the code point; `min` is the
  // smallest code point that needs that length.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, rune = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, rune = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 9C 93 goes from 0x2 to 0x9C to 0x2713.
    rune = (rune << 6) | (byte(i + k) & 0x3F);
  }
  // C0 AF decodes to 0x2F, below its minimum of 0x80, and is refused here as overlong.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return len;
}
}  // namespace base

namespace base {
namespace {
constexpr char32_t kReplacement = 0xFFFD;

// The number of bytes a sequence led by `lead` takes, 0 for a byte that
// cannot lead one (a continuation byte, C0, C1, F5 and above).
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `second` may follow `lead` in some valid sequence: the narrow
// ranges after E0, ED, F0 and F4 keep out overlong forms, surrogates and
// code points above U+10FFFF.
bool validSecond(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return (second & 0xC0) == 0x80;
  }
}

void appendUnit(char32_t rune, std::u16string& out) {
  if (rune < 0x10000) {
    out += static_cast<char16_t>(rune);
  } else {
    // U+1F6D1 leaves 0xF6D1; its upper ten bits are 0x3D and its lower ten 0x2D1, giving D83D
    // DED1.
    rune -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (rune >> 10));
    out += static_cast<char16_t>(0xDC00 + (rune & 0x3FF));
  }
}
}  // namespace

bool IsValidUtf8(std::string_view text) {
  char32_t rune;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = DecodeRune(text, i, rune);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::size_t IncompleteUtf8Tail(std::string_view text) {
  // A sequence has at most four bytes, so an unfinished one has at most three.
  const std::size_t limit = text.size() < 3 ? text.size() : 3;
  for (std::size_t back = 1; back <= limit; ++back) {
    const auto lead = static_cast<unsigned char>(text[text.size() - back]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
    // Covers both a sequence that has all its bytes and a byte that cannot lead one, whose length
    // is 0.
    if (sequenceLength(lead) <= back) return 0;
    for (std::size_t k = 1; k < back; ++k) {
      const auto next = static_cast<unsigned char>(text[text.size() - back + k]);
      if (k == 1 ? !validSecond(lead, next) : (next & 0xC0) != 0x80) return 0;
    }
    return back;
  }
  return 0;
}

void AppendUtf16(std::string_view text, std::u16string& out) {
  // One unit per input byte is enough: even a four-byte sequence becomes only two units.
  out.reserve(out.size() + text.size());
  char32_t rune;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = DecodeRune(text, i, rune);
    appendUnit(len == 0 ? kReplacement : rune, out);
    i += len == 0 ? 1 : len;
  }
}

// The code point is not checked here; the UTF-16 overload replaces lone surrogates before calling
// this.
void AppendUtf8(char32_t rune, std::string& out) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

void AppendUtf8(std::u16string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // The reverse of appendUnit: D83D DED1 gives 0x10000 + 0xF400 + 0x2D1, which is U+1F6D1. The
      // extra step of `i` then passes over the low half.
      AppendUtf8(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00), out);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Only the lone surrogate is used up, so the unit after it is still converted by itself.
      AppendUtf8(kReplacement, out);
    } else {
      AppendUtf8(unit, out);
    }
  }
}
}  // namespace base
