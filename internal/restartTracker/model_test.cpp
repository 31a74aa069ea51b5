#include "internal/restartTracker/model.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using namespace std::chrono_literals;

// A clock that stands still until the test moves it; the wall clock can be
// set independently to show that only the steady reading counts.
struct FakeClock {
  std::chrono::steady_clock::time_point steady{1000h};
  std::chrono::system_clock::time_point wall{std::chrono::hours(500000)};
  restartTracker::Model::Clock fn() {
    return [this] { return restartTracker::Model::Stamp{wall, steady}; };
  }
};

constexpr std::int64_t kSoft = 10;

TEST(RecordRestart, EntryExactlyWindowOldNoLongerCounts) {
  FakeClock clock;
  auto tracker = restartTracker::New(1, 60s, kSoft, clock.fn());
  EXPECT_TRUE(tracker.RecordRestart(1));
  clock.steady += 60s - 1ns;
  EXPECT_FALSE(tracker.RecordRestart(1));  // still inside the window
  EXPECT_EQ(1, tracker.GetStats().hardRestarts);
  clock.steady += 1ns;
  EXPECT_EQ(0, tracker.GetStats().hardRestarts);
  EXPECT_TRUE(tracker.RecordRestart(1));
}

TEST(RecordRestart, LimitsAndWindowsTable) {
  const struct {
    const char* name;
    std::int64_t maxCount;
    std::chrono::nanoseconds window;
    std::vector<bool> wantAllowed;  // five hard ends, one second apart
    std::int64_t wantHardAfter;
  } cases[] = {
      {"max 1", 1, 60s, {true, false, false, false, false}, 1},
      {"max 3", 3, 60s, {true, true, true, false, false}, 3},
      {"negative max refuses the first", -1, 60s, {false, false, false, false, false}, 0},
      {"zero max refuses the first", 0, 60s, {false, false, false, false, false}, 0},
      {"negative window keeps nothing", 2, -1s, {true, true, true, true, true}, 0},
      {"window shorter than the pace", 1, 1s, {true, true, true, true, true}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    auto tracker = restartTracker::New(c.maxCount, c.window, kSoft, clock.fn());
    for (bool want : c.wantAllowed) {
      EXPECT_EQ(want, tracker.RecordRestart(0));
      clock.steady += 1s;
    }
    clock.steady -= 1s;
    EXPECT_EQ(c.wantHardAfter, tracker.GetStats().hardRestarts);
  }
}

TEST(RecordRestart, SoftRestartsNeverTouchTheWindow) {
  FakeClock clock;
  auto tracker = restartTracker::New(1, 60s, kSoft, clock.fn());
  EXPECT_TRUE(tracker.RecordRestart(1));
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(tracker.RecordRestart(kSoft));
  const auto stats = tracker.GetStats();
  EXPECT_EQ(1, stats.hardRestarts);
  EXPECT_EQ(1000, stats.softRestarts);
  EXPECT_FALSE(tracker.RecordRestart(1));  // the window is as full as before
}

TEST(RecordRestart, SoftCodeMinusOneTreatsWaitErrorsAsSoft) {
  FakeClock clock;
  auto tracker = restartTracker::New(1, 60s, -1, clock.fn());
  EXPECT_TRUE(tracker.RecordRestart(-1));
  EXPECT_TRUE(tracker.RecordRestart(-1));
  EXPECT_EQ(2, tracker.GetStats().softRestarts);
  EXPECT_EQ(0, tracker.GetStats().hardRestarts);
}

TEST(RecordRestart, WallClockJumpsChangeNothing) {
  FakeClock clock;
  auto tracker = restartTracker::New(1, 60s, kSoft, clock.fn());
  EXPECT_TRUE(tracker.RecordRestart(1));
  clock.wall += 24h;  // set forward: the entry must not expire
  EXPECT_FALSE(tracker.RecordRestart(1));
  clock.wall -= 48h;  // set back: it must still expire on time
  clock.steady += 60s;
  EXPECT_TRUE(tracker.RecordRestart(1));
}

// Defaults: a child failing at once on every run, restarted every 5 s,
// is allowed ten times and refused at the eleventh end with 10/10 counted.
TEST(RecordRestart, DefaultsRefuseTheEleventhEndWithinAMinute) {
  FakeClock clock;
  auto tracker = restartTracker::New(10, 60s, kSoft, clock.fn());
  for (int i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(tracker.RecordRestart(1));
    EXPECT_EQ(i, tracker.GetStats().hardRestarts);
    clock.steady += 5s;
  }
  EXPECT_FALSE(tracker.RecordRestart(1));
  EXPECT_EQ(10, tracker.GetStats().hardRestarts);
}

TEST(GetStats, DropsWhatExpiredSinceTheDecision) {
  FakeClock clock;
  auto tracker = restartTracker::New(5, 10s, kSoft, clock.fn());
  EXPECT_TRUE(tracker.RecordRestart(1));
  clock.steady += 9s;
  EXPECT_TRUE(tracker.RecordRestart(1));  // decided with two entries
  clock.steady += 1s;                       // the first one ages out now
  EXPECT_EQ(1, tracker.GetStats().hardRestarts);
}
}  // namespace

namespace {
// An end forced hard counts in the window even with the soft code, which a
// check that failed may well have left as the exit status.
TEST(RecordHardRestart, CountsAgainstTheLimitLikeAnyHardEnd) {
  FakeClock clock;
  auto tracker = restartTracker::New(2, 60s, kSoft, clock.fn());
  EXPECT_TRUE(tracker.RecordHardRestart());
  EXPECT_TRUE(tracker.RecordRestart(1));
  EXPECT_FALSE(tracker.RecordHardRestart());
  EXPECT_EQ(2, tracker.GetStats().hardRestarts);
  EXPECT_EQ(0, tracker.GetStats().softRestarts);
  clock.steady += 60s;
  EXPECT_TRUE(tracker.RecordHardRestart());
  EXPECT_EQ(1, tracker.GetStats().hardRestarts);
}
}  // namespace
// A reload's new limits judge the restarts already recorded: the history stays.
TEST(SetLimits, TheWindowKeepsItsHistory) {
  FakeClock clock;
  auto tracker = restartTracker::New(3, 60s, kSoft, clock.fn());
  EXPECT_TRUE(tracker.RecordRestart(1));
  clock.steady += 10s;
  EXPECT_TRUE(tracker.RecordRestart(1));
  tracker.SetLimits(2, 60s, kSoft);
  EXPECT_FALSE(tracker.RecordRestart(1)) << "two recorded before fill the new limit";
  clock.steady += 10s;
  tracker.SetLimits(2, 15s, kSoft);
  EXPECT_EQ(1, tracker.GetStats().hardRestarts) << "only the later one is inside the new window";
  tracker.SetLimits(2, 60s, 42);
  EXPECT_TRUE(tracker.RecordRestart(42));
  EXPECT_EQ(1, tracker.GetStats().softRestarts) << "the new soft code counts as soft";
}
