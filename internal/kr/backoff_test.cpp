/*
 * Hands run lengths to a Backoff in order and compares the wait that follows each. The lengths are
 * plain values, so no time passes. The table covers growth, the cap, the window and settings that
 * switch growth off; the last test takes the doubling to the edge of the type's range.
 */
#include "internal/kr/backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {
using std::chrono::seconds;

// Each row: the settings, then the length of each run that ended in a hard
// restart and the wait that follows it.
TEST(Backoff, Table) {
  // With a delay of 1 and a cap of 10 the waits go 1, 2, 4, 8; then 8 is more than half the cap,
  // so the next is 10 and stays there. In the window row a run of exactly 60 is not shorter than
  // the window and returns the wait to 2, while one of 59 still doubles 4 to 8.
  const struct {
    const char* name;
    seconds delay, cap, window;
    std::vector<seconds> runs;
    std::vector<seconds> waits;
  } cases[] = {
      {"no cap: always the delay", seconds(5), seconds(0), seconds(60),
       {seconds(0), seconds(0), seconds(0)}, {seconds(5), seconds(5), seconds(5)}},
      {"quick failures double up to the cap", seconds(1), seconds(10), seconds(60),
       {seconds(0), seconds(1), seconds(0), seconds(2), seconds(0), seconds(0)},
       {seconds(1), seconds(2), seconds(4), seconds(8), seconds(10), seconds(10)}},
      {"a run of window or longer starts again from the delay", seconds(2), seconds(100), seconds(60),
       {seconds(0), seconds(0), seconds(0), seconds(60), seconds(0), seconds(59)},
       {seconds(2), seconds(4), seconds(8), seconds(2), seconds(4), seconds(8)}},
      {"a cap that is not a doubling of the delay", seconds(3), seconds(10), seconds(60),
       {seconds(0), seconds(0), seconds(0), seconds(0)}, {seconds(3), seconds(6), seconds(10), seconds(10)}},
      {"cap equal to the delay never grows", seconds(5), seconds(5), seconds(60),
       {seconds(0), seconds(0)}, {seconds(5), seconds(5)}},
      {"a delay of nothing has nothing to double", seconds(-1), seconds(10), seconds(60),
       {seconds(0), seconds(0)}, {seconds(-1), seconds(-1)}},
      {"a negative window makes every run a long one", seconds(1), seconds(10), seconds(-1),
       {seconds(0), seconds(0)}, {seconds(1), seconds(1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kr::Backoff backoff(c.delay, c.cap, c.window);
    std::vector<seconds> got;
    // Next answers in nanoseconds and the cast drops fractions of a second, so the table keeps to
    // whole seconds.
    for (const auto ran : c.runs) got.push_back(std::chrono::duration_cast<seconds>(backoff.Next(ran)));
    EXPECT_EQ(c.waits, got);
  }
}

// A cap near the end of the span's range must not overflow when doubled.
TEST(Backoff, HugeCapSaturates) {
  const auto cap = std::chrono::nanoseconds::max();
  // 200 years fit in the nanosecond span, which ends near 292 years, but 400 would not. The second
  // call finds the wait above half the cap and takes the cap itself; the third must stay there.
  kr::Backoff backoff(std::chrono::hours(24 * 365 * 200), cap, seconds(60));
  backoff.Next(seconds(0));
  backoff.Next(seconds(0));
  EXPECT_EQ(cap, backoff.Next(seconds(0)));
}
}  // namespace
