#include "internal/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using namespace std::string_literals;

TEST(IncompleteUtf8Tail, Table) {
  const struct { std::string_view text; std::size_t want; } cases[] = {
      {"", 0}, {"abc", 0}, {"П", 0}, {"\xD0", 1}, {"a\xE2\x9C", 2}, {"\xF0\x9F\x9B", 3},
      {"\xF0\x9F\x9B\x91", 0},  // complete
      {"\xE0\x80", 0},          // overlong: can never become a character
      {"\xED\xA0", 0},          // a surrogate
      {"\xF4\x90", 0},          // above U+10FFFF
      {"\xC0", 0}, {"\xFF", 0}, {"\x80", 0}, {"\x80\x80\x80", 0},
      {"\xC2\x80\xC2", 1},      // a complete character, then the start of the next
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(c.want, base::IncompleteUtf8Tail(c.text));
  }
}

TEST(AppendUtf16, InvalidBytesBecomeOneReplacementEachAndAsciiSurvives) {
  const struct { std::string_view text; std::u16string want; bool valid; } cases[] = {
      {"", u"", true},
      {"utf8 Привет 🛑", u"utf8 Привет 🛑", true},
      {"a\x8F\n", u"a\uFFFD\n", false},                   // the line feed after an invalid byte stays
      {"\xE2\n", u"\uFFFD\n", false},                     // a cut lead byte does not take it either
      {"\xF0\x9F\x9B\n", u"\uFFFD\uFFFD\uFFFD\n", false},
      {"\xC0\xAF", u"\uFFFD\uFFFD", false},               // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},     // surrogate
      {std::string_view("a\0b", 3), u"a\0b"s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    std::u16string got;
    base::AppendUtf16(c.text, got);
    EXPECT_EQ(c.want, got);
    EXPECT_EQ(c.valid, base::IsValidUtf8(c.text));
  }
}

TEST(AppendUtf8, FromUtf16WithUnpairedSurrogates) {
  const struct { std::u16string text; std::string want; } cases[] = {
      {u"", ""},
      {u"Привет ✓ 🛑", "Привет ✓ 🛑"},
      {std::u16string(1, u'\xD83D'), "\xEF\xBF\xBD"},                  // a high surrogate at the end
      {std::u16string{u'\xDC00', u'a'}, "\xEF\xBF\xBD" "a"},          // a lone low surrogate
      {std::u16string{u'\xD83D', u'a', u'\xDED1'}, "\xEF\xBF\xBD" "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string got;
    base::AppendUtf8(c.text, got);
    EXPECT_EQ(c.want, got);
  }
}
}  // namespace
