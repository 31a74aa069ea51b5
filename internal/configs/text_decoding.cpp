/*
 * Turns a file's raw bytes into UTF-8 text in two steps: the byte-order mark picks the conversion,
 * then the result is checked character by character. The check runs on the converted text whatever
 * the source encoding was, so the same characters are refused for all of them. Failures return at
 * once with the line number of the first fault.
 */
#include "internal/configs/text_decoding.h"

#include <algorithm>
#include <cstdint>

#include "internal/base/format.h"
#include "internal/base/utf8.h"

namespace configs {
namespace {
constexpr const char* kMsgBadUtf8 = "yaml: line %d: invalid UTF-8 byte sequence";
constexpr const char* kMsgBadUtf16 = "yaml: line %d: invalid UTF-16 surrogate pair";
constexpr const char* kMsgOddUtf16 = "yaml: line %d: incomplete UTF-16 character";
constexpr const char* kMsgControl = "yaml: line %d: control characters are not allowed";

// The line is one more than the line breaks before `position`, which must not exceed the text's
// size.
base::Error faultAt(const char* format, std::string_view text, std::size_t position) {
  const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(position), '\n');
  return base::Error(base::Format(format, {std::to_string(line)}));
}

base::Result<std::string> fromUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  // Reads two bytes as one unit and needs i + 1 to be in range; callers check that.
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto hi = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
    const auto lo = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t r = unit(i);
    // A low surrogate is valid only as the second half of a pair, which the code below consumes
    // together with the first.
    if (r >= 0xDC00 && r <= 0xDFFF) return {{}, faultAt(kMsgBadUtf16, out, out.size())};
    if (r >= 0xD800 && r <= 0xDBFF) {
      // At the end of the input 0 stands in for the missing half and fails the range test.
      const char32_t low = i + 3 < bytes.size() ? unit(i + 2) : 0;
      if (low < 0xDC00 || low > 0xDFFF) return {{}, faultAt(kMsgBadUtf16, out, out.size())};
      // For D83D DED1 this is 0x10000 + 0xF400 + 0x2D1 = 0x1F6D1.
      r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    base::AppendUtf8(r, out);
  }
  // An odd number of bytes leaves one that cannot form a unit.
  if (i < bytes.size()) return {{}, faultAt(kMsgOddUtf16, out, out.size())};
  return {std::move(out), {}};
}

// YAML's printable set: tab and line breaks, but no other C0 or C1 control,
// no DEL and no U+FFFE/U+FFFF; U+0085 (next line) is a line break.
bool allowed(char32_t r) {
  if (r == '\t' || r == '\n' || r == '\r' || r == 0x85) return true;
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  return r != 0xFFFE && r != 0xFFFF;
}

base::Error checkText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t r;
    const std::size_t len = base::DecodeRune(text, i, r);
    // A length of 0 marks undecodable bytes; going on would repeat the same position forever.
    if (len == 0) return faultAt(kMsgBadUtf8, text, i);
    if (!allowed(r)) return faultAt(kMsgControl, text, i);
    i += len;
  }
  return {};
}
}  // namespace

base::Result<std::string> decodeDocument(std::string_view bytes) {
  std::string text;
  if (bytes.substr(0, 2) == "\xFF\xFE") {
    auto [converted, err] = fromUtf16(bytes.substr(2), false);
    if (err) return {{}, err};
    text = std::move(converted);
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    auto [converted, err] = fromUtf16(bytes.substr(2), true);
    if (err) return {{}, err};
    text = std::move(converted);
  } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = std::string(bytes.substr(3));
  } else {
    text = std::string(bytes);
  }
  // Faults are counted in lines of the converted text, not in positions of the original bytes.
  if (auto err = checkText(text)) return {{}, err};
  return {std::move(text), {}};
}
}  // namespace configs
