/*
 * Checks both word forms against numbers on either side of the rules' exceptions.
 */
#include "internal/health/wording.h"

#include <gtest/gtest.h>

namespace {
TEST(Wording, FailuresAgreeWithTheirNumber) {
  // 11, 12, 14 and 111 end in digits that would ask for another form, but take the one of 5; 21,
  // 22 and 101 follow their last digit again.
  const struct {
    std::int64_t n;
    const char* inARow;  // "3 неудачи подряд"
    const char* after;   // "после 3 неудач"
  } cases[] = {
      {1, "неудача", "неудачи"},   {2, "неудачи", "неудач"},  {4, "неудачи", "неудач"},
      {5, "неудач", "неудач"},     {11, "неудач", "неудач"},  {12, "неудач", "неудач"},
      {14, "неудач", "неудач"},    {21, "неудача", "неудачи"}, {22, "неудачи", "неудач"},
      {111, "неудач", "неудач"},   {101, "неудача", "неудачи"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(c.inARow, health::FailuresInARow(c.n));
    EXPECT_EQ(c.after, health::FailuresAfter(c.n));
  }
}
}  // namespace
