#include "internal/platform/console_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {
using namespace std::string_literals;
using platform::ConsoleDecoder;

// The three lines a Russian operator's child writes: CP866, CP1251, UTF-8.
const std::string kCp866Line = "cp866 \x8F\xE0\xA8\xA2\xA5\xE2\n";
const std::string kCp1251Line = "cp1251 \xCF\xF0\xE8\xE2\xE5\xF2\n";
const std::string kUtf8Line = "utf8 Привет\n";

// A console with a chosen output page and OEM page that knows the Cyrillic
// letters of pages 866 and 1251; any other byte of a legacy line shows as
// '?', so a wrong page is visible.
struct FakeConsole {
  std::uint32_t outputPage = 866;
  std::uint32_t oemPage = 866;
  int legacyLines = 0;

  ConsoleDecoder decoder() {
    return ConsoleDecoder([this](std::string_view bytes, std::u16string& out) {
      ++legacyLines;
      const std::uint32_t page = platform::LegacyConsolePage(outputPage, oemPage);
      for (const char c : bytes) out += letter(page, static_cast<unsigned char>(c));
    });
  }

  static char16_t letter(std::uint32_t page, unsigned char b) {
    if (b < 0x80) return b;
    if (page == 866 && b <= 0xAF) return static_cast<char16_t>(u'А' + (b - 0x80));
    if (page == 866 && b >= 0xE0 && b <= 0xEF) return static_cast<char16_t>(u'р' + (b - 0xE0));
    if (page == 1251 && b >= 0xC0) return static_cast<char16_t>(u'А' + (b - 0xC0));
    return u'?';
  }
};

TEST(LegacyConsolePage, Table) {
  const struct { std::uint32_t console, oem, want; } cases[] = {
      {866, 866, 866}, {1251, 866, 1251}, {437, 866, 437},
      {65001, 866, 866},  // a UTF-8 console: the bytes were meant in the OEM page
      {0, 866, 866},      // no console at all
      {0, 437, 437},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.console);
    EXPECT_EQ(c.want, platform::LegacyConsolePage(c.console, c.oem));
  }
}

TEST(ConsoleDecoder, EachLineDecodedByItsOwnRule) {
  const struct { const char* name; std::uint32_t outputPage; std::string block; std::u16string want; } cases[] = {
      {"utf-8 line", 866, kUtf8Line, u"utf8 Привет\n"},
      {"cp866 line", 866, kCp866Line, u"cp866 Привет\n"},
      {"cp1251 line on a 1251 console", 1251, kCp1251Line, u"cp1251 Привет\n"},
      {"cp1251 line on an 866 console shows as the console would", 866, kCp1251Line,
       u"cp1251 ??\u0448\u0442\u0445?\n"},
      {"console page 65001: OEM", 65001, kCp866Line, u"cp866 Привет\n"},
      {"no console page: OEM", 0, kCp866Line, u"cp866 Привет\n"},
      {"three lines in one block, none runs into the next", 866, kCp866Line + kCp1251Line + kUtf8Line,
       u"cp866 Привет\ncp1251 ??\u0448\u0442\u0445?\nutf8 Привет\n"},
      {"an invalid lead byte right before the line feed", 866, "a\xE2\nb\n", u"aт\nb\n"},
      {"lone continuation bytes, NUL", 866, std::string("\x80\x80\0z\n", 5), u"АА\0z\n"s},
      {"a carriage return stays", 866, "x\xA0\r\n", u"xа\r\n"},
      {"empty lines", 866, "\n\n", u"\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole console;
    console.outputPage = c.outputPage;
    EXPECT_EQ(c.want, console.decoder().Decode(c.block));
  }
}

// However the block is cut into two writes, the console shows what it shows
// for the whole block: sequences cut at the end wait, legacy pieces do not.
TEST(ConsoleDecoder, EveryCutOfABlockShowsTheSame) {
  const std::string block = kCp866Line + "🛑 ✓\n" + kCp1251Line + kUtf8Line + "tail \xD0\x9F\xE2\x9C";
  for (const std::uint32_t page : {866u, 1251u}) {
    FakeConsole console;
    console.outputPage = page;
    ConsoleDecoder once = console.decoder();
    std::u16string whole = once.Decode(block);
    whole += once.Decode("\x93");
    EXPECT_EQ(u"tail П✓", whole.substr(whole.size() - 7));
    for (std::size_t cut = 0; cut <= block.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "page " << page << " cut " << cut);
      ConsoleDecoder decoder = console.decoder();
      std::u16string got = decoder.Decode(block.substr(0, cut));
      got += decoder.Decode(block.substr(cut));
      got += decoder.Decode("\x93");
      EXPECT_EQ(whole, got);
    }
  }
}

TEST(ConsoleDecoder, CutSequenceWaitsButNeverAHopelessOne) {
  FakeConsole console;
  ConsoleDecoder decoder = console.decoder();
  EXPECT_EQ(u"", decoder.Decode("\xD0"));
  EXPECT_EQ(u"П", decoder.Decode("\x9F"));
  EXPECT_EQ(0, console.legacyLines);
  EXPECT_EQ(u"x", decoder.Decode("x\xF0"));    // may still become a character: held
  EXPECT_EQ(u"?\n", decoder.Decode("\n"));     // it did not: the line is legacy
  EXPECT_EQ(u"y?", decoder.Decode("y\xFF"));    // can never be UTF-8: shown at once
  EXPECT_EQ(2, console.legacyLines);
}
}  // namespace
