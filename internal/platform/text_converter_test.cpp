/*
 * Checks how an output encoding's name is parsed and how the converter opened for it turns bytes
 * into UTF-8. The parser's tables come first; the later tests go through OpenTextConverter, mostly
 * by way of convert, which opens a fresh converter for each case. They cover whole characters,
 * broken sequences, reuse of one converter, and the two reasons for getting none: UTF-8 and a
 * fault.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/platform/encoding_name.h"
#include "internal/platform/platform.h"

namespace {
using Kind = platform::EncodingName::Kind;

TEST(ParseEncodingName, Table) {
  // Case is ignored, and page stays 0 unless the kind is CodePage. koi8-r is a name for page
  // 20866, and 65535 is the highest number accepted.
  const struct { std::string_view name; Kind kind; std::uint32_t page; } cases[] = {
      {"", Kind::Utf8, 0}, {"utf-8", Kind::Utf8, 0}, {"UTF-8", Kind::Utf8, 0},
      {"oem", Kind::Oem, 0}, {"ANSI", Kind::Ansi, 0},
      {"cp866", Kind::CodePage, 866}, {"CP1251", Kind::CodePage, 1251}, {"koi8-r", Kind::CodePage, 20866},
      {"437", Kind::CodePage, 437}, {"65535", Kind::CodePage, 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const auto [encoding, err] = platform::ParseEncodingName(c.name);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(c.kind, encoding.kind);
    EXPECT_EQ(c.page, encoding.codePage);
  }
}

TEST(ParseEncodingName, UnknownNames) {
  // 0 and 65536 lie just outside the accepted range. Signs and spaces are not skipped, and the
  // error quotes the name exactly as given.
  for (const std::string_view name : {"utf8x", "cp", "0", "65536", "-866", "+866", "866 ", " cp866", "koi8"}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ("unknown output encoding \"" + std::string(name) +
                  "\": expected utf-8, oem, ansi, cp866, cp1251, koi8-r or a code page number",
              platform::ParseEncodingName(name).err.Text());
  }
}

std::string convert(std::string_view name, std::string_view bytes) {
  auto [converter, err] = platform::OpenTextConverter(name);
  EXPECT_FALSE(err) << err.Text();
  // ASSERT macros cannot be used in a function that returns a value, so a missing converter yields
  // a text that fails the caller's comparison instead of a null dereference.
  if (converter == nullptr) return "no converter";
  return converter->ToUtf8(bytes);
}

TEST(OpenTextConverter, LegacyPagesBecomeUtf8) {
  // The view with a NUL inside needs its explicit length 3; built from the literal alone it would
  // end after "a".
  const struct { std::string_view name; std::string_view bytes; std::string want; } cases[] = {
      {"cp866", "cp866 \x8F\xE0\xA8\xA2\xA5\xE2", "cp866 Привет"},
      {"cp1251", "cp1251 \xCF\xF0\xE8\xE2\xE5\xF2", "cp1251 Привет"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"866", "\xF0\xF1", "Ёё"},
      {"cp866", std::string_view("a\0\r", 3), std::string("a\0\r", 3)},
      {"cp866", "", ""},
      // A lead byte of Shift-JIS with nothing after it: one replacement.
      {"932", "ok\x82", "ok\xEF\xBF\xBD"},
      {"932", "\x82\xA0", "あ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(c.want, convert(c.name, c.bytes));
  }
}

// Bytes no character begins with, and characters cut off by the line's end:
// the first byte of a bad sequence gives a replacement and the line goes on
// from the next byte, on both systems alike, whatever the converter makes
// of the sequence (glibc's CP949 takes A2 E8 whole before it reports it).
TEST(OpenTextConverter, BadSequencesBecomeReplacements) {
  const std::string r = "\xEF\xBF\xBD";
  // In A2 E8 A2 E8 the first A2 gives a replacement, E8 A2 then reads as one character, and the
  // last E8 is cut off and gives another. Literals are split before "A", "B" and "0" because a hex
  // escape would swallow those digits.
  const struct { std::string_view name; std::string_view bytes; std::string want; } cases[] = {
      {"949", "\xA2\xE8", r + r},
      {"949", "\xA2\xE8" "A", r + r + "A"},
      {"949", "A\xA2\xE8" "B\xA2\xE8", "A" + r + r + "B" + r + r},
      {"949", "\xA2\xE8\xA2\xE8", r + "熬" + r},
      {"949", "\xFB", r},
      {"949", "\xFB\n", r + "\n"},
      {"949", "ok\xB0", "ok" + r},
      {"950", "\x81" "0", r + "0"},
      {"936", "x\x81", "x" + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(c.want, convert(c.name, c.bytes));
  }
}

TEST(OpenTextConverter, OneConverterServesLineAfterLine) {
  auto [converter, err] = platform::OpenTextConverter("932");
  ASSERT_NE(nullptr, converter) << err.Text();
  EXPECT_EQ("\xEF\xBF\xBD", converter->ToUtf8("\x82"));
  // x is 0x78, a valid second byte after 0x82 on page 932, so a lead byte kept from the call
  // before would merge with it into another character.
  EXPECT_EQ("x", converter->ToUtf8("x"));  // the cut sequence of the last line is forgotten
}

TEST(OpenTextConverter, Utf8NeedsNoConverter) {
  for (const std::string_view name : {"", "utf-8", "Utf-8"}) {
    // Null without an error is the answer for UTF-8, so a caller must look at the error to tell it
    // from a fault.
    const auto [converter, err] = platform::OpenTextConverter(name);
    EXPECT_FALSE(err);
    EXPECT_EQ(nullptr, converter);
  }
}

TEST(OpenTextConverter, Faults) {
  // 12345 is within the parser's range, so it fails only when the converter is opened, with a
  // message that differs by system.
  const struct { std::string_view name; std::string want; } cases[] = {
      {"latin-1", "unknown output encoding \"latin-1\": expected utf-8, oem, ansi, cp866, cp1251, koi8-r or a code page number"},
#ifdef _WIN32
      {"12345", "code page 12345 is not installed"},
#else
      {"oem", "output encoding \"oem\" exists only on Windows"},
      {"ANSI", "output encoding \"ANSI\" exists only on Windows"},
      {"12345", "cannot convert from \"CP12345\": Invalid argument"},
#endif
  };
  for (const auto& c : cases) {
    const auto [converter, err] = platform::OpenTextConverter(c.name);
    EXPECT_EQ(c.want, err.Text());
    EXPECT_EQ(nullptr, converter);
  }
}

#ifdef _WIN32
TEST(OpenTextConverter, SystemPagesOpen) {
  for (const std::string_view name : {"oem", "ansi"}) {
    const auto [converter, err] = platform::OpenTextConverter(name);
    EXPECT_FALSE(err) << err.Text();
    ASSERT_NE(nullptr, converter);
    // Which pages these are depends on the machine's settings, so the sample keeps to ASCII.
    EXPECT_EQ("plain ascii", converter->ToUtf8("plain ascii"));
  }
}
#endif
}  // namespace
