// The event log's flood guard, on a clock of the test's own.
#include "internal/eventlog/rate_limit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using eventlog::RateLimit;
using std::chrono::seconds;
using LeftOut = std::vector<RateLimit::LeftOut>;

const RateLimit::Time t0{};

// Offers `count` events of `code`, one every `step`, from `from`; returns how many passed.
int offer(RateLimit& limit, std::uint16_t code, int count, RateLimit::Time from,
          std::chrono::milliseconds step = std::chrono::milliseconds(0)) {
  int passed = 0;
  for (int i = 0; i < count; ++i) passed += limit.Admit(code, from + i * step) ? 1 : 0;
  return passed;
}

TEST(RateLimit, TenPerCodeInAnyMinute) {
  const struct {
    const char* what;
    int count;
    std::chrono::milliseconds step;
    int wantPassed;
  } cases[] = {
      {"ten at once", 10, std::chrono::milliseconds(0), 10},
      {"fifteen a second for a second", 15, std::chrono::milliseconds(66), 10},
      {"one every 6 s never waits", 30, std::chrono::milliseconds(6000), 30},
      // The window slides: the 11th at 55 s waits, the 12th at 60.5 s
      // finds the first gone.
      {"one every 5.5 s", 12, std::chrono::milliseconds(5500), 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RateLimit limit;
    EXPECT_EQ(c.wantPassed, offer(limit, 10, c.count, t0, c.step));
  }
}

TEST(RateLimit, CodesAreCountedApart) {
  RateLimit limit;
  EXPECT_EQ(10, offer(limit, 10, 12, t0));
  EXPECT_EQ(10, offer(limit, 20, 12, t0));
  EXPECT_TRUE(limit.Admit(1, t0));
  EXPECT_EQ((LeftOut{{10, 2}, {20, 2}}), limit.TakeAll());
}

// The count is told once the minute from the first one left out is over,
// once, and a fresh minute of events passes again.
TEST(RateLimit, LeftOutToldWhenTheMinuteIsOver) {
  RateLimit limit;
  EXPECT_EQ(std::nullopt, limit.NextDue());
  EXPECT_EQ(10, offer(limit, 10, 10, t0));
  EXPECT_EQ(std::nullopt, limit.NextDue());
  EXPECT_FALSE(limit.Admit(10, t0 + seconds(5)));
  EXPECT_EQ(0, offer(limit, 10, 4, t0 + seconds(30)));
  EXPECT_EQ(t0 + seconds(65), limit.NextDue());
  EXPECT_EQ(LeftOut{}, limit.Due(t0 + seconds(64)));
  EXPECT_EQ((LeftOut{{10, 5}}), limit.Due(t0 + seconds(65)));
  EXPECT_EQ(LeftOut{}, limit.Due(t0 + seconds(200)));
  EXPECT_EQ(std::nullopt, limit.NextDue());
  EXPECT_EQ(10, offer(limit, 10, 10, t0 + seconds(66)));
}

TEST(RateLimit, EarliestSpellComesDueFirst) {
  RateLimit limit;
  offer(limit, 20, 11, t0 + seconds(10));
  offer(limit, 10, 11, t0 + seconds(20));
  EXPECT_EQ(t0 + seconds(70), limit.NextDue());
  EXPECT_EQ((LeftOut{{20, 1}}), limit.Due(t0 + seconds(70)));
  EXPECT_EQ(t0 + seconds(80), limit.NextDue());
}

// At the stop, whatever was left out is told, due or not, and only once.
TEST(RateLimit, TakeAllAtTheStop) {
  RateLimit limit;
  offer(limit, 10, 13, t0);
  EXPECT_EQ((LeftOut{{10, 3}}), limit.TakeAll());
  EXPECT_EQ(LeftOut{}, limit.TakeAll());
  EXPECT_EQ(LeftOut{}, limit.Due(t0 + seconds(100)));
}
}  // namespace
