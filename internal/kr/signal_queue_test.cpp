#include "internal/kr/signal_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using platform::Signal;

namespace {
using Signals = std::vector<Signal>;

// Hands out the scripted batches one per Take and records how each was
// asked for; with none left it gives nothing, as the platform's does once
// the stop was requested or the time has come.
struct ScriptedInbox : platform::SignalInbox {
  Signals Take(std::stop_token, std::optional<std::chrono::steady_clock::time_point> until) override {
    untils.push_back(until);
    if (batches.empty()) return {};
    Signals batch = batches.front();
    batches.erase(batches.begin());
    return batch;
  }
  std::vector<Signals> batches;
  std::vector<std::optional<std::chrono::steady_clock::time_point>> untils;
};
}  // namespace

// Whatever waits before it, a stop is never dropped: a hang-up used to take
// the only place and a stop right behind it was lost.
TEST(SignalQueue, KeepsEveryKindInOrderAndAtMostTwoOfOne) {
  const struct {
    const char* name;
    std::vector<Signals> batches;
    Signals popped;
  } cases[] = {
      {"a stop behind a hang-up", {{Signal::Hangup, Signal::Terminate}}, {Signal::Hangup, Signal::Terminate}},
      {"a stop behind hang-ups", {{Signal::Hangup, Signal::Hangup, Signal::Hangup, Signal::Interrupt}},
       {Signal::Hangup, Signal::Hangup, Signal::Interrupt}},
      {"a second stop, for the graceful stop to cut short",
       {{Signal::Terminate, Signal::Hangup, Signal::Terminate, Signal::Terminate}},
       {Signal::Terminate, Signal::Hangup, Signal::Terminate}},
      {"two kinds of stop", {{Signal::Interrupt, Signal::Terminate}}, {Signal::Interrupt, Signal::Terminate}},
      {"batch after batch, each taken once the last is handled",
       {{Signal::Hangup}, {Signal::Terminate, Signal::Hangup}, {Signal::Terminate}},
       {Signal::Hangup, Signal::Terminate, Signal::Hangup, Signal::Terminate}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inbox = std::make_unique<ScriptedInbox>();
    inbox->batches = c.batches;
    kr::SignalQueue queue(std::move(inbox));
    Signals popped;
    while (auto s = queue.Pop({})) popped.push_back(*s);
    EXPECT_EQ(c.popped, popped);
  }
}

// The inbox is asked only once what was taken is handled, and with the
// caller's time limit, so the listener's tick still comes.
TEST(SignalQueue, AsksTheInboxOnlyWhenEmptyAndWithTheLimit) {
  auto owned = std::make_unique<ScriptedInbox>();
  ScriptedInbox& inbox = *owned;
  inbox.batches = {{Signal::Hangup, Signal::Terminate}};
  kr::SignalQueue queue(std::move(owned));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  EXPECT_EQ(Signal::Hangup, queue.Pop({}, limit));
  EXPECT_EQ(Signal::Terminate, queue.Pop({}, limit));
  EXPECT_EQ(std::nullopt, queue.Pop({}, limit));
  const std::vector<std::optional<std::chrono::steady_clock::time_point>> asked = {limit, limit};
  EXPECT_EQ(asked, inbox.untils);
}

TEST(SignalName, Table) {
  EXPECT_STREQ("interrupt", kr::signalName(Signal::Interrupt));
  EXPECT_STREQ("terminated", kr::signalName(Signal::Terminate));
  EXPECT_STREQ("hangup", kr::signalName(Signal::Hangup));
}
