/*
 * Checks decodeDocument from both sides: the same document in four encodings must decode to
 * identical UTF-8, and malformed or forbidden bytes must give an exact error with its line. A
 * small encoder supplies the UTF-16 inputs. The last test makes sure permitted white space passes
 * unchanged.
 */
#include "internal/configs/text_decoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {
// UTF-16 with a byte-order mark, from ASCII text with \u escapes done by hand.
std::string utf16(const std::u16string& text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    // Splits each unit into bytes, so a surrogate pair is written as two units, each in the chosen
    // byte order.
    const char hi = static_cast<char>(unit >> 8), lo = static_cast<char>(unit & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}
}  // namespace

TEST(DecodeDocument, ByteOrderMarks) {
  // The sign after the file name lies above U+FFFF and takes a surrogate pair in UTF-16; the
  // Cyrillic letters need one unit each.
  const std::u16string text = u"application:\r\n  command: C:\\Программы\\w.exe 🛑\r\n";
  const std::string want = "application:\r\n  command: C:\\Программы\\w.exe 🛑\r\n";
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"plain UTF-8", want},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + want},
      {"UTF-16 LE", utf16(text, false)},
      {"UTF-16 BE", utf16(text, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [decoded, err] = configs::decodeDocument(c.bytes);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(want, decoded);
  }
}

// Covers overlong UTF-8 (C0 AF) and a surrogate encoded as UTF-8 (ED A0 80) besides plain broken
// bytes. Rows with zero bytes give their length explicitly, because a string built from a bare
// literal would end at the first zero.
TEST(DecodeDocument, RefusesWhatIsNotText) {
  const struct {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"a: 1\nb: \xFF\n", "yaml: line 2: invalid UTF-8 byte sequence"},
      {"a: \xD0\n", "yaml: line 1: invalid UTF-8 byte sequence"},
      {"a: \xC0\xAF\n", "yaml: line 1: invalid UTF-8 byte sequence"},
      {"a: \xED\xA0\x80\n", "yaml: line 1: invalid UTF-8 byte sequence"},
      {std::string("a: 1\n\nb: x\0y\n", 13), "yaml: line 3: control characters are not allowed"},
      {"a: \x1B[0m\n", "yaml: line 1: control characters are not allowed"},
      {"a: \x7F\n", "yaml: line 1: control characters are not allowed"},
      {"a: \xC2\x80\n", "yaml: line 1: control characters are not allowed"},
      {"a: \xEF\xBF\xBF\n", "yaml: line 1: control characters are not allowed"},
      // Without a mark, UTF-16 is read as UTF-8 and its zero bytes are refused.
      {std::string("a\0:\0", 4), "yaml: line 1: control characters are not allowed"},
      {std::string("\xFF\xFE" "a\0\n\0\x00\xD8", 8), "yaml: line 2: invalid UTF-16 surrogate pair"},
      {std::string("\xFE\xFF\xDC\x00", 4), "yaml: line 1: invalid UTF-16 surrogate pair"},
      {std::string("\xFF\xFE" "a\0b", 5), "yaml: line 1: incomplete UTF-16 character"},
  };
  for (const auto& c : cases) {
    // Prints the bytes in escaped form, as many rows are not readable text.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const auto [decoded, err] = configs::decodeDocument(c.bytes);
    EXPECT_EQ(c.want, err.Text());
  }
}

// C2 85 is U+0085 and E2 80 A8 is U+2028. The carriage return must survive too: line endings are
// not normalised.
TEST(DecodeDocument, KeepsTabsLineBreaksAndNextLine) {
  const std::string text = "a:\t\"x\"\r\nb: \xC2\x85 \xE2\x80\xA8\n";
  const auto [decoded, err] = configs::decodeDocument(text);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(text, decoded);
}
