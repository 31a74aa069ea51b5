/*
 * Pins the exact output of the formatting functions, mostly through tables of input and wanted
 * text. Each table loop puts the input in the failure trace, and a mismatch does not stop the rows
 * after it. The tests share no state and can run in any order.
 */
#include "internal/base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

// Rows sit on both sides of the unit changes, such as 999 and 1'000 ns. The smallest 64-bit value
// has no positive counterpart, so its row holds only if the magnitude is formed as unsigned: it
// ends in 808 where the largest ends in 807.
TEST(FormatSpan, Table) {
  const struct {
    std::int64_t ns;
    std::string_view want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {250, "250ns"},
      {999, "999ns"},
      {1'000, "1µs"},
      {1'500, "1.5µs"},
      {1'250'000, "1.25ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {5'000'000'000, "5s"},
      {60'000'000'000, "1m0s"},
      {90'000'000'000, "1m30s"},
      {90'500'000'000, "1m30.5s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'661'000'000'000, "1h1m1s"},
      {2'000'000'001, "2.000000001s"},
      {-5'000'000'000, "-5s"},
      {-1'500, "-1.5µs"},
      {100 * 3'600'000'000'000, "100h0m0s"},
      {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(c.want, base::FormatSpan(std::chrono::nanoseconds(c.ns)));
  }
}

// The row with \x00 gives its length, because a view made from the plain literal would stop at the
// zero byte and be empty. Malformed input is expected byte by byte as \xHH, well-formed invisible
// characters by code point.
TEST(Quote, Table) {
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", R"("")"},
      {"worker.exe", R"("worker.exe")"},
      {R"(C:\worker\w.exe)", R"("C:\\worker\\w.exe")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"Программы", "\"Программы\""},
      {"🛑 ⚠️", "\"🛑 ⚠️\""},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\xff", R"("\xff")"},                   // not UTF-8
      {"a\xd0", R"("a\xd0")"},                 // cut sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},           // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},   // surrogate
      {"\xc2\x85", R"("\u0085")"},             // C1 control
      {"\xc2\xa0", R"("\u00a0")"},             // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},         // zero-width space
      {"\xef\xbb\xbf", R"("\ufeff")"},         // byte-order mark
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"}, // private use, plane 15
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, base::Quote(c.in));
  }
}

// Escapes what Quote escapes except the quotes and backslashes, and adds none.
TEST(EscapeUnprintable, Table) {
  // The second row holds a backslash, x, 1 and b as typed characters, which pass unchanged, while
  // the third holds a real escape byte. Literals such as "\x00" "B" are split because B would
  // otherwise be read as a further hex digit.
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"", ""},
      {R"(ответ "HTTP/1.1 \x1b" C:\w)", R"(ответ "HTTP/1.1 \x1b" C:\w)"},
      {"\x1b[2Jscreen", R"(\x1b[2Jscreen)"},
      {"a\nb\tc", R"(a\nb\tc)"},
      {std::string_view("A\x00" "B", 3), R"(A\x00B)"},
      {"\xc2\x9b" "31m", R"(\u009b31m)"},  // C1 CSI
      {"\xff🛑", R"(\xff🛑)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, base::EscapeUnprintable(c.in));
  }
}

TEST(FormatList, Table) {
  EXPECT_EQ("[]", base::FormatList({}));
  EXPECT_EQ("[--verbose --threads 4]", base::FormatList({"--verbose", "--threads", "4"}));
  EXPECT_EQ("[a b c d]", base::FormatList({"a b", "c d"}));  // no quotes, by design
  // Two empty items still get their separator, which tells them from an empty list.
  EXPECT_EQ("[ ]", base::FormatList({"", ""}));
}

TEST(Format, PlaceholdersTakeArgumentsInOrder) {
  EXPECT_EQ(">>> Запуск процесса: w.exe [a b]",
            base::Format(">>> Запуск процесса: %s %v", {"w.exe", "[a b]"}));
  EXPECT_EQ(R"(exec: "C:\\x.exe": file does not exist)",
            base::Format("exec: %q: %s", {R"(C:\x.exe)", "file does not exist"}));
  // The doubled percent sign takes no argument, so x is still there for %s.
  EXPECT_EQ("100% [x]", base::Format("100%% [%s]", {"x"}));
  EXPECT_EQ("a %!d(MISSING)", base::Format("a %d", {}));
}
