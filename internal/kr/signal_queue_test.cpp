#include "internal/kr/signal_queue.h"

#include <gtest/gtest.h>

#include <thread>

using platform::Signal;

TEST(SignalQueue, HoldsOneAndDropsWhatFindsItFull) {
  kr::SignalQueue queue;
  std::stop_source never;
  queue.TryPush(Signal::Interrupt);
  queue.TryPush(Signal::Terminate);  // the place is taken: lost
  EXPECT_EQ(Signal::Interrupt, queue.Pop(never.get_token()));
  queue.TryPush(Signal::Hangup);
  EXPECT_EQ(Signal::Hangup, queue.Pop(never.get_token()));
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
