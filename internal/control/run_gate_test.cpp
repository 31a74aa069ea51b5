#include "internal/control/run_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using control::RunGate;
using kr::RestartKind;

// Counts the announcements, so a refused request is seen to write nothing.
struct Announcer {
  int lines = 0;
  std::function<void()> Fn() {
    return [this] { ++lines; };
  }
};

TEST(RunGate, ARestartEndsTheRunOnceAndIsTakenAtItsEnd) {
  RunGate gate;
  Announcer said;
  std::stop_source run;
  EXPECT_FALSE(gate.BeginRun(run).has_value());
  EXPECT_TRUE(gate.Restart(RestartKind::Operator, false, said.Fn()));
  EXPECT_TRUE(run.stop_requested());
  // Under way: a second request, of any kind, does nothing more.
  EXPECT_FALSE(gate.Restart(RestartKind::Operator, false, said.Fn()));
  EXPECT_FALSE(gate.Restart(RestartKind::Scheduled, true, said.Fn()));
  EXPECT_EQ(1, said.lines);
  EXPECT_EQ(RestartKind::Operator, gate.End().restart);
  // Taken once: the next run is not ended by it.
  std::stop_source next;
  gate.BeginRun(next);
  EXPECT_FALSE(next.stop_requested());
  EXPECT_FALSE(gate.End().restart.has_value());
}

TEST(RunGate, ARestartEndsAWaitAndOneAskedBeforeTheWaitEndsItAtOnce) {
  RunGate gate;
  Announcer said;
  std::stop_source wait;
  gate.BeginWait(wait);
  EXPECT_FALSE(gate.Restart(RestartKind::Scheduled, true, said.Fn())) << "no child runs during a wait";
  EXPECT_FALSE(wait.stop_requested());
  EXPECT_TRUE(gate.Restart(RestartKind::Operator, false, said.Fn()));
  EXPECT_TRUE(wait.stop_requested());
  EXPECT_EQ(RestartKind::Operator, gate.End().restart);

  // Between a run's end and the wait after it.
  gate.Restart(RestartKind::Operator, false, said.Fn());
  std::stop_source later;
  gate.BeginWait(later);
  EXPECT_TRUE(later.stop_requested());
  EXPECT_EQ(2, said.lines);
}

TEST(RunGate, AReloadedConfigurationIsTakenByTheNextStep) {
  RunGate gate;
  configs::Config fresh;
  fresh.Application.Command = "new";
  std::stop_source run;
  gate.BeginRun(run);
  gate.Offer(fresh);
  EXPECT_EQ("new", gate.End().config.value_or(configs::Config{}).Application.Command);
  EXPECT_FALSE(gate.End().config.has_value());

  // Offered between runs, it is the next launch's.
  gate.Offer(fresh);
  gate.Restart(RestartKind::Reload, false, [] {});
  std::stop_source next;
  const auto taken = gate.BeginRun(next);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ("new", taken->Application.Command);
  EXPECT_FALSE(next.stop_requested()) << "this launch is the restart";
}
}  // namespace
