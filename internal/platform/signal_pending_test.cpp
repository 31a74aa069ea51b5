/*
 * Checks on a single thread that SignalPending merges repeats, forgets what Take returned, keeps
 * the order of first marks and ignores unknown values.
 */
#include "internal/platform/signal_pending.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using platform::Signal;
using platform::SignalPending;

TEST(SignalPending, SignalRaisedAgainWhilePendingCountsOnce) {
  SignalPending pending;
  EXPECT_TRUE(pending.Mark(Signal::Interrupt));   // wakes the deliverer
  EXPECT_FALSE(pending.Mark(Signal::Interrupt));  // merges, no second wake-up
  EXPECT_EQ(std::vector<Signal>{Signal::Interrupt}, pending.Take());
  EXPECT_TRUE(pending.Take().empty());
}

TEST(SignalPending, SignalRaisedAfterTakeIsPendingAgain) {
  SignalPending pending;
  pending.Mark(Signal::Hangup);
  pending.Take();
  EXPECT_TRUE(pending.Mark(Signal::Hangup));
  EXPECT_EQ(std::vector<Signal>{Signal::Hangup}, pending.Take());
}

TEST(SignalPending, DifferentSignalsComeOutInTheOrderTheyWereRaised) {
  SignalPending pending;
  EXPECT_TRUE(pending.Mark(Signal::Terminate));
  EXPECT_TRUE(pending.Mark(Signal::Hangup));
  EXPECT_FALSE(pending.Mark(Signal::Terminate));  // keeps its first place
  EXPECT_TRUE(pending.Mark(Signal::Interrupt));
  // The stamps are Terminate 1, Hangup 2 and Interrupt 4; the repeat drew 3 and was dropped. Slot
  // order would have put Hangup first.
  EXPECT_EQ((std::vector<Signal>{Signal::Terminate, Signal::Hangup, Signal::Interrupt}), pending.Take());
}

TEST(SignalPending, UnknownSignalIsIgnored) {
  SignalPending pending;
  // 9 matches no entry of kSignals, so slotOf gives -1 and Mark returns before it touches a slot.
  EXPECT_FALSE(pending.Mark(static_cast<Signal>(9)));  // no signal of ours
  EXPECT_TRUE(pending.Take().empty());
}
}  // namespace
