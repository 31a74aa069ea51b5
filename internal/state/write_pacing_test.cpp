#include "internal/state/write_pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using std::chrono::milliseconds;
using Clock = state::WritePacing::Clock;

// One trace per row: changes at the given times (ms), and the moments at
// which the file is written when the waker writes at the due time it is
// told. "at once" rows: the change itself is written.
TEST(WritePacing, ChangesAreWrittenAtMostOncePerGapAndNeverLaterThanAGap) {
  const struct {
    const char* name;
    std::vector<int> changes;
    std::vector<int> writes;
  } cases[] = {
      {"one change is written at once", {0}, {0}},
      {"changes a gap apart are each written at once", {0, 50, 100, 250}, {0, 50, 100, 250}},
      {"a burst: the first at once, the rest together a gap later", {0, 1, 2, 3, 49}, {0, 50}},
      {"a steady stream: once per gap", {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}, {0, 50, 100, 150}},
      {"after the burst's write, quiet, then one change at once", {0, 10, 300}, {0, 50, 300}},
      {"a change just inside the gap waits for its end", {100, 149}, {100, 150}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point t0 = Clock::time_point(milliseconds(1'000'000));
    state::WritePacing pacing;
    std::vector<int> writes;
    const auto at = [&](int ms) { return t0 + milliseconds(ms); };
    // The waker writes at each due moment that comes before the next change.
    const auto catchUp = [&](Clock::time_point until) {
      while (auto due = pacing.Due()) {
        if (*due > until) break;
        pacing.Wrote(*due);
        writes.push_back(static_cast<int>((*due - t0) / milliseconds(1)));
      }
    };
    for (const int ms : c.changes) {
      catchUp(at(ms));
      if (pacing.Changed(at(ms))) {
        pacing.Wrote(at(ms));
        writes.push_back(ms);
      } else {
        // Never further off than a gap from the change.
        ASSERT_TRUE(pacing.Due());
        EXPECT_LE(*pacing.Due() - at(ms), state::WritePacing::kGap);
      }
    }
    catchUp(Clock::time_point::max());
    EXPECT_EQ(c.writes, writes);
    EXPECT_FALSE(pacing.Dirty());
  }
}

// While nothing changes there is nothing to wake for.
TEST(WritePacing, NothingIsDueWithoutAChange) {
  state::WritePacing pacing;
  EXPECT_FALSE(pacing.Due());
  const Clock::time_point t = Clock::time_point(milliseconds(5'000));
  ASSERT_TRUE(pacing.Changed(t));
  pacing.Wrote(t);
  EXPECT_FALSE(pacing.Due());
  EXPECT_FALSE(pacing.Changed(t + milliseconds(1)));
  EXPECT_TRUE(pacing.Dirty());
  EXPECT_FALSE(pacing.Changed(t + milliseconds(2)));  // already waiting: no second wake
  EXPECT_EQ(t + state::WritePacing::kGap, pacing.Due());
}
}  // namespace
