/*
 * Feeds results to a tally one by one and compares the event that each gives. The start period is
 * only a flag handed to Record, so no clock or waiting is involved. A second test checks that
 * Reset drops everything the run before left behind.
 */
#include "internal/health/tally.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using Event = health::Tally::Event;

// The two arguments of one Record call and the event it must return.
struct Step {
  bool passed;
  bool inStartPeriod;
  Event want;
};

TEST(Tally, SequencesOfResults) {
  const struct {
    const char* name;
    std::int64_t failures;
    std::vector<Step> steps;
  } cases[] = {
      {"three in a row", 3, {{false, false, Event::Failed}, {false, false, Event::Failed}, {false, false, Event::Unhealthy}}},
      {"a pass starts the count again", 3,
       {{false, false, Event::Failed}, {false, false, Event::Failed}, {true, false, Event::Recovered},
        {false, false, Event::Failed}, {false, false, Event::Failed}, {false, false, Event::Unhealthy}}},
      {"passes say nothing", 3, {{true, false, Event::None}, {true, false, Event::None}}},
      {"one failure is enough with a limit of one", 1, {{false, false, Event::Unhealthy}}},
      {"the start period does not count", 2,
       {{false, true, Event::FailedStarting}, {false, true, Event::FailedStarting}, {false, true, Event::FailedStarting},
        {false, false, Event::Failed}, {false, false, Event::Unhealthy}}},
      {"a pass ends the start period early", 2,
       {{false, true, Event::FailedStarting}, {true, true, Event::Recovered}, {false, true, Event::Failed},
        {false, true, Event::Unhealthy}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tally for each case, while the steps within a case share it: what a step returns
    // depends on those before it.
    health::Tally tally(c.failures);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(c.steps[i].want, tally.Record(c.steps[i].passed, c.steps[i].inStartPeriod));
    }
  }
}

// Every launch starts from nothing: the failures of the run before, and
// the pass that ended its start period, are forgotten.
TEST(Tally, ResetForgetsTheRunBefore) {
  health::Tally tally(3);
  // Together with the pass above, this leaves the start period ended and, after the next line, a
  // count of 2 out of 3.
  tally.Record(true, true);
  tally.Record(false, false);
  tally.Record(false, false);
  tally.Reset();
  EXPECT_EQ(0, tally.Consecutive());
  // Without the Reset this failure would be the third that counts and return Unhealthy.
  EXPECT_EQ(Event::FailedStarting, tally.Record(false, true));
  EXPECT_EQ(Event::Failed, tally.Record(false, false));
  // Of the two failures since the Reset only the second counted.
  EXPECT_EQ(1, tally.Consecutive());
}
}  // namespace
