/*
 * Runs tables of inputs through readInt64(), readBool() and formatFloat() and compares status and
 * result. The integer table covers signs, prefixes, underscores and both ends of the 64-bit range.
 * The output of a reader is compared just for cases that expect Ok, so the last column of the
 * others carries no meaning.
 */
#include "internal/configs/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

using configs::ReadStatus;

TEST(ReadInt64, Table) {
  // Neighbouring rows mark the borders: the largest and smallest values pass and the next ones
  // beyond give Range. "08" is a syntax error because the leading zero makes it octal, and
  // 18446744073709551616 also overflows the unsigned step before the signed limit is looked at.
  const struct {
    std::string text;
    ReadStatus want;
    std::int64_t value;
  } cases[] = {
      {"0", ReadStatus::Ok, 0},
      {"7", ReadStatus::Ok, 7},
      {"+7", ReadStatus::Ok, 7},
      {"-7", ReadStatus::Ok, -7},
      {"0x10", ReadStatus::Ok, 16},
      {"0XfF", ReadStatus::Ok, 255},
      {"-0x10", ReadStatus::Ok, -16},
      {"0o17", ReadStatus::Ok, 15},
      {"0O17", ReadStatus::Ok, 15},
      {"017", ReadStatus::Ok, 15},
      {"0b101", ReadStatus::Ok, 5},
      {"-0B101", ReadStatus::Ok, -5},
      {"1_000", ReadStatus::Ok, 1000},
      {"0x_ff", ReadStatus::Ok, 255},
      {"0_7", ReadStatus::Ok, 7},
      {"9223372036854775807", ReadStatus::Ok, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", ReadStatus::Ok, std::numeric_limits<std::int64_t>::min()},
      {"0x7fffffffffffffff", ReadStatus::Ok, std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", ReadStatus::Range, 0},
      {"-9223372036854775809", ReadStatus::Range, 0},
      {"18446744073709551616", ReadStatus::Range, 0},
      {"0x8000000000000000", ReadStatus::Range, 0},
      {"", ReadStatus::Syntax, 0},
      {"-", ReadStatus::Syntax, 0},
      {"0x", ReadStatus::Syntax, 0},
      {"0b2", ReadStatus::Syntax, 0},
      {"08", ReadStatus::Syntax, 0},
      {"5s", ReadStatus::Syntax, 0},
      {" 5", ReadStatus::Syntax, 0},
      {"5 ", ReadStatus::Syntax, 0},
      {"2.9", ReadStatus::Syntax, 0},
      {"_1", ReadStatus::Syntax, 0},
      {"1_", ReadStatus::Syntax, 0},
      {"1__0", ReadStatus::Syntax, 0},
      {"--1", ReadStatus::Syntax, 0},
      {"1e3", ReadStatus::Syntax, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::int64_t value = 0;
    EXPECT_EQ(c.want, configs::readInt64(c.text, value));
    if (c.want == ReadStatus::Ok) {
      EXPECT_EQ(c.value, value);
    }
  }
}

TEST(ReadBool, Table) {
  const struct {
    std::string text;
    ReadStatus want;
    bool value;
  } cases[] = {
      {"1", ReadStatus::Ok, true},     {"t", ReadStatus::Ok, true},      {"T", ReadStatus::Ok, true},
      {"TRUE", ReadStatus::Ok, true},  {"true", ReadStatus::Ok, true},   {"True", ReadStatus::Ok, true},
      {"0", ReadStatus::Ok, false},    {"f", ReadStatus::Ok, false},     {"F", ReadStatus::Ok, false},
      {"FALSE", ReadStatus::Ok, false}, {"false", ReadStatus::Ok, false}, {"False", ReadStatus::Ok, false},
      {"tRUE", ReadStatus::Syntax, false}, {"yes", ReadStatus::Syntax, false}, {"on", ReadStatus::Syntax, false},
      {"", ReadStatus::Syntax, false},  {" true", ReadStatus::Syntax, false}, {"2", ReadStatus::Syntax, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as the opposite of the expected value, so a reader that returned Ok without writing
    // its result would be caught.
    bool value = !c.value;
    EXPECT_EQ(c.want, configs::readBool(c.text, value));
    if (c.want == ReadStatus::Ok) {
      EXPECT_EQ(c.value, value);
    }
  }
}

TEST(FormatFloat, ShortestDigitsWithoutExponent) {
  // 123456789012345678 needs 17 digits to read back as the same double, and the eighteenth place
  // is filled with a zero, hence the 80 at the end. Negative zero keeps its sign.
  const struct {
    double value;
    std::string want;
  } cases[] = {
      {2.5, "2.5"},
      {1e3, "1000"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {1e-5, "0.00001"},
      {123456.789, "123456.789"},
      {1e21, "1000000000000000000000"},
      {123456789012345678.0, "123456789012345680"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, configs::formatFloat(c.value));
  }
  // The far ends of the double range give the longest texts: 1e300 is a 1 with 300 zeros, and
  // 5e-324, the smallest positive double, has 323 zeros after the point before its 5.
  EXPECT_EQ("1" + std::string(300, '0'), configs::formatFloat(1e300));
  EXPECT_EQ("0." + std::string(323, '0') + "5", configs::formatFloat(5e-324));
}
