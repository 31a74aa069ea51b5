#include "internal/kr/signal_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using platform::Signal;

// Whatever waits before it, a stop is never dropped: a hang-up used to take
// the only place and a stop right behind it was lost.
TEST(SignalQueue, KeepsEveryKindInOrderAndAtMostTwoOfOne) {
  using Signals = std::vector<Signal>;
  const struct {
    const char* name;
    Signals pushed;
    Signals popped;
  } cases[] = {
      {"a stop behind a hang-up", {Signal::Hangup, Signal::Terminate}, {Signal::Hangup, Signal::Terminate}},
      {"a stop behind hang-ups", {Signal::Hangup, Signal::Hangup, Signal::Hangup, Signal::Interrupt},
       {Signal::Hangup, Signal::Hangup, Signal::Interrupt}},
      {"a second stop, for the graceful stop to cut short",
       {Signal::Terminate, Signal::Hangup, Signal::Terminate, Signal::Terminate},
       {Signal::Terminate, Signal::Hangup, Signal::Terminate}},
      {"two kinds of stop", {Signal::Interrupt, Signal::Terminate}, {Signal::Interrupt, Signal::Terminate}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kr::SignalQueue queue;
    for (const Signal s : c.pushed) queue.TryPush(s);
    // A stopped token still hands out what waits, then ends the pop.
    std::stop_source drained;
    drained.request_stop();
    Signals popped;
    while (auto s = queue.Pop(drained.get_token())) popped.push_back(*s);
    EXPECT_EQ(c.popped, popped);
  }
}

TEST(SignalQueue, PopBlocksUntilASignalOrStop) {
  kr::SignalQueue queue;
  std::stop_source stop;
  std::optional<Signal> got{Signal::Hangup};
  std::thread reader([&] { got = queue.Pop(stop.get_token()); });
  stop.request_stop();
  reader.join();
  EXPECT_EQ(std::nullopt, got);

  std::stop_source never;
  std::thread reader2([&] { got = queue.Pop(never.get_token()); });
  queue.TryPush(Signal::Terminate);
  reader2.join();
  EXPECT_EQ(Signal::Terminate, got);
}

TEST(SignalName, Table) {
  EXPECT_STREQ("interrupt", kr::signalName(Signal::Interrupt));
  EXPECT_STREQ("terminated", kr::signalName(Signal::Terminate));
  EXPECT_STREQ("hangup", kr::signalName(Signal::Hangup));
}
