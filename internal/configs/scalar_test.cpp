/*
 * Checks the typing of plain scalars through typePlainScalar alone. A table holds one spelling per
 * row with the kind and value it must give, including near misses that have to remain text.
 * Results that do not fit the table's columns, namely infinities, NaN and unsigned integers, are
 * checked one by one in a second test.
 */
#include "internal/configs/scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using Kind = configs::Value::Kind;

// Rows sit in pairs around the limits: "-9223372036854775808" is the smallest Int, and one below
// it turns into a Float. "010" is octal 8 while "09" stays decimal 9.
TEST(TypePlainScalar, Table) {
  const struct {
    std::string text;
    Kind kind;
    // Also serves Bool rows, where nonzero means true.
    std::int64_t intValue;   // Int
    double floatValue;       // Float
  } cases[] = {
      {"", Kind::Null, 0, 0},
      {"~", Kind::Null, 0, 0},
      {"null", Kind::Null, 0, 0},
      {"Null", Kind::Null, 0, 0},
      {"NULL", Kind::Null, 0, 0},
      {"nULL", Kind::Text, 0, 0},
      {"true", Kind::Bool, 1, 0},
      {"True", Kind::Bool, 1, 0},
      {"TRUE", Kind::Bool, 1, 0},
      {"false", Kind::Bool, 0, 0},
      {"False", Kind::Bool, 0, 0},
      {"FALSE", Kind::Bool, 0, 0},
      {"tRUE", Kind::Text, 0, 0},
      {"yes", Kind::Text, 0, 0},
      {"no", Kind::Text, 0, 0},
      {"on", Kind::Text, 0, 0},
      {"off", Kind::Text, 0, 0},
      {"y", Kind::Text, 0, 0},
      {"n", Kind::Text, 0, 0},
      {"0", Kind::Int, 0, 0},
      {"42", Kind::Int, 42, 0},
      {"+42", Kind::Int, 42, 0},
      {"-42", Kind::Int, -42, 0},
      {"010", Kind::Int, 8, 0},
      {"09", Kind::Int, 9, 0},
      {"0o17", Kind::Int, 15, 0},
      {"0x1F", Kind::Int, 31, 0},
      {"0b101", Kind::Int, 5, 0},
      {"-0x10", Kind::Int, -16, 0},
      {"1_000", Kind::Int, 1000, 0},
      {"0x_ff", Kind::Int, 255, 0},
      {"9223372036854775807", Kind::Int, std::numeric_limits<std::int64_t>::max(), 0},
      {"-9223372036854775808", Kind::Int, std::numeric_limits<std::int64_t>::min(), 0},
      {"0b2", Kind::Text, 0, 0},
      {"0x", Kind::Text, 0, 0},
      {"_1", Kind::Text, 0, 0},
      {"1.5", Kind::Float, 0, 1.5},
      {"2.50", Kind::Float, 0, 2.5},
      {"-2.9", Kind::Float, 0, -2.9},
      {"1e3", Kind::Float, 0, 1000},
      {"1E-2", Kind::Float, 0, 0.01},
      {".5", Kind::Float, 0, 0.5},
      {"+.5", Kind::Float, 0, 0.5},
      {"1.", Kind::Float, 0, 1},
      {"1_000.5", Kind::Float, 0, 1000.5},
      {"-9223372036854775809", Kind::Float, 0, -9223372036854775809.0},
      {"99999999999999999999", Kind::Float, 0, 1e20},
      {"1e400", Kind::Text, 0, 0},
      {"1e", Kind::Text, 0, 0},
      {".", Kind::Text, 0, 0},
      {"1.2.3", Kind::Text, 0, 0},
      {"5s", Kind::Text, 0, 0},
      {"inf", Kind::Text, 0, 0},
      {"nan", Kind::Text, 0, 0},
      {"2024-01-02", Kind::Timestamp, 0, 0},
      {"2024-1-2", Kind::Timestamp, 0, 0},
      {"2024-01-02T10:20:30Z", Kind::Timestamp, 0, 0},
      {"2024-01-02t10:20:30.25+03:00", Kind::Timestamp, 0, 0},
      {"2024-01-02 10:20:30", Kind::Timestamp, 0, 0},
      {"2024-01-02  1:20:30 -5", Kind::Timestamp, 0, 0},
      {"2024-02-29", Kind::Timestamp, 0, 0},
      {"2023-02-29", Kind::Text, 0, 0},
      {"2024-13-01", Kind::Text, 0, 0},
      {"2024-01-02T25:00:00", Kind::Text, 0, 0},
      {"2024-01-02x", Kind::Text, 0, 0},
      {"20240-01-02", Kind::Text, 0, 0},
      {"C:\\worker\\worker.exe", Kind::Text, 0, 0},
  };
  for (const auto& c : cases) {
    // Names the failing spelling, since the assertions below are the same for the whole table.
    SCOPED_TRACE(c.text);
    const configs::Value value = configs::typePlainScalar(c.text);
    // Stops at a wrong kind, because the value comparisons below depend on it.
    ASSERT_EQ(c.kind, value.kind);
    // Null carries no spelling, so "~" and "null" would fail this comparison.
    if (c.kind != Kind::Null) {
      EXPECT_EQ(c.text, value.text);
    }
    if (c.kind == Kind::Int) {
      EXPECT_EQ(c.intValue, value.intValue);
    }
    if (c.kind == Kind::Bool) {
      EXPECT_EQ(c.intValue != 0, value.boolValue);
    }
    if (c.kind == Kind::Float) {
      // Exact equality holds because the literal and the parsed text both round to the nearest
      // double, even for 0.01.
      EXPECT_EQ(c.floatValue, value.floatValue);
    }
  }
}

// NaN differs from itself, so the table's equality check could not cover it, and the table has no
// column for unsigned values.
TEST(TypePlainScalar, SpecialFloatsAndUnsigned) {
  EXPECT_EQ(std::numeric_limits<double>::infinity(), configs::typePlainScalar(".inf").floatValue);
  EXPECT_EQ(std::numeric_limits<double>::infinity(), configs::typePlainScalar("+.Inf").floatValue);
  EXPECT_EQ(-std::numeric_limits<double>::infinity(), configs::typePlainScalar("-.INF").floatValue);
  for (const char* nan : {".nan", ".NaN", ".NAN"}) {
    const auto value = configs::typePlainScalar(nan);
    EXPECT_EQ(Kind::Float, value.kind) << nan;
    EXPECT_TRUE(std::isnan(value.floatValue)) << nan;
  }
  // The NaN spellings are matched with no sign allowed, unlike the infinities above.
  EXPECT_EQ(Kind::Text, configs::typePlainScalar("-.nan").kind);

  // 2^64-1 is too large for int64 but still fits uint64, so the kind changes to Uint rather than
  // Float.
  const auto big = configs::typePlainScalar("18446744073709551615");
  EXPECT_EQ(Kind::Uint, big.kind);
  EXPECT_EQ(std::numeric_limits<std::uint64_t>::max(), big.uintValue);
  EXPECT_EQ(Kind::Uint, configs::typePlainScalar("0xFFFFFFFFFFFFFFFF").kind);
  // Beyond 64 bits a decimal is still a number, a hexadecimal one is not.
  EXPECT_EQ(Kind::Float, configs::typePlainScalar("18446744073709551616").kind);
  // This is 2^64 in hexadecimal. The integer reader refuses it, and the float reader stops at the
  // 'x', so text is left.
  EXPECT_EQ(Kind::Text, configs::typePlainScalar("0x10000000000000000").kind);
}
