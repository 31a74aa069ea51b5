/*
 * Checks both directions of the time text: fixed strings against known Unix seconds, strings that
 * must be refused, and written text read back, which must hold in whatever zone the tests run.
 */
#include "internal/state/time_text.h"

#include <gtest/gtest.h>

namespace {
using std::chrono::seconds;
using std::chrono::system_clock;

system_clock::time_point at(std::int64_t unixSeconds) { return system_clock::time_point(seconds(unixSeconds)); }

TEST(TimeText, ReadsEveryFormOfOneMoment) {
  // The first five rows spell one moment: 02:38:49+03:00 on the 18th is 23:38:49 UTC on the 17th.
  const struct {
    const char* text;
    std::int64_t want;
  } cases[] = {
      {"2026-12-17T23:38:49Z", 1797550729},
      {"2026-12-17T23:38:49+00:00", 1797550729},
      {"2026-12-18T02:38:49+03:00", 1797550729},
      {"2026-12-17T18:08:49-05:30", 1797550729},
      {"2026-12-17t23:38:49z", 1797550729},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T12:00:00Z", 1709208000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = state::ParseTimeText(c.text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(at(c.want), *read);
  }
  const auto fraction = state::ParseTimeText("2026-12-17T23:38:49.250Z");
  ASSERT_TRUE(fraction.has_value());
  EXPECT_EQ(at(1797550729) + std::chrono::milliseconds(250), *fraction);
}

TEST(TimeText, RefusesWhatIsNoTime) {
  // Among these are a space in place of T, month 13, a missing zone, an offset without its colon,
  // a trailing space and hour 24.
  for (const char* text : {"", "2026-12-17", "2026-12-17 23:38:49Z", "2026-13-17T23:38:49Z", "2026-12-17T23:38:49",
                           "2026-12-17T23:38:49+0300", "2026-12-17T23:38:49Z ", "yesterday", "2026-12-17T24:00:00Z",
                           // beyond what the clock holds
                           "0001-01-01T00:00:00Z", "9999-12-31T23:59:59+14:00", "1000-06-01T12:00:00-01:00"}) {
    EXPECT_FALSE(state::ParseTimeText(text).has_value()) << text;
  }
}

// Whatever the local zone, the text written reads back as the same second.
TEST(TimeText, WrittenTextReadsBack) {
  for (const std::int64_t moment : {0LL, 1797550729LL, 1719792000LL, 1735689599LL}) {
    // The 999 ms must be dropped, not rounded up, or the text would read back a second late.
    const std::string text = state::LocalTimeText(at(moment) + std::chrono::milliseconds(999));
    SCOPED_TRACE(text);
    // The length is fixed because a zero offset is written as +00:00, not Z.
    ASSERT_EQ(25u, text.size());
    const auto read = state::ParseTimeText(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(at(moment), *read);
  }
}
}  // namespace
