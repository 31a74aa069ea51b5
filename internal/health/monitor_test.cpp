/*
 * Builds monitors from small configurations and reads them back through Snapshot. The first test
 * never calls Watch, so it sees only what the configuration gives: kind, target and log name. The
 * second lets the monitor's own thread run a memory check on a made-up size, and therefore waits
 * in real time. In both, the monitor holds a reference to the logger, so the logger is declared
 * first and destroyed after it.
 */
#include "internal/health/monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

namespace {
using namespace std::chrono_literals;

// Claims the full length and no error for every block, so a write to it never looks short or
// failed.
struct Discard : base::Writer {
  base::WriteResult Write(std::string_view block) override { return {block.size(), {}}; }
};

// Sets the shared numbers but no check. Each test must add at least one, or New returns null.
configs::Config withChecks() {
  configs::Config config;
  auto& h = config.Health;
  h.Interval = 1;
  h.Timeout = 1;
  h.Failures = 3;
  return config;
}

// Tools read the checks by a kind that is the same in every language and
// the target beside it; the log keeps its own words.
TEST(Monitor, SnapshotNamesEachCheckByKindAndTarget) {
  configs::Config config = withChecks();
  auto& h = config.Health;
  h.Http = "http://127.0.0.1:9/health";
  h.Tcp = "127.0.0.1:9";
  h.Command = "check-it";
  h.Args = {"--fast", "a b"};
  h.MemoryLimit = 64;
  h.Silence = 600;
  Discard sink;
  kr::Logger logger(sink);
  const auto monitor = health::Monitor::New(config, {.logger = logger, .makeWriters = {}, .environment = {},
                                                     .streamGrace = {}, .ready = {}, .changed = {}});
  ASSERT_NE(nullptr, monitor);
  // Rows are compared by index, so they stand in the order Snapshot must return, whatever order
  // the fields above are set in.
  const struct {
    const char* kind;
    const char* target;
    const char* name;
  } want[] = {
      {"http", "http://127.0.0.1:9/health", "http http://127.0.0.1:9/health"},
      {"tcp", "127.0.0.1:9", "tcp 127.0.0.1:9"},
      {"command", "check-it [--fast a b]", "command check-it [--fast a b]"},
      {"memory", "", "памяти"},
      {"silence", "", "вывода"},
  };
  const auto states = monitor->Snapshot();
  // Stops the test on a differing count, so that the loop below cannot index past the end of
  // `want`.
  ASSERT_EQ(std::size(want), states.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE(want[i].kind);
    EXPECT_EQ(want[i].kind, states[i].kind);
    EXPECT_EQ(want[i].target, states[i].target);
    EXPECT_EQ(want[i].name, states[i].name);
    EXPECT_FALSE(states[i].memoryBytes.has_value());
  }
}

// The memory check keeps the tree's last sample for the metrics, and a new
// launch forgets the old tree's.
TEST(Monitor, MemorySampleIsKeptUntilTheNextLaunch) {
  configs::Config config = withChecks();
  config.Health.MemoryLimit = 64;
  Discard sink;
  kr::Logger logger(sink);
  const auto monitor = health::Monitor::New(config, {.logger = logger, .makeWriters = {}, .environment = {},
                                                     .streamGrace = {}, .ready = {}, .changed = {}});
  ASSERT_NE(nullptr, monitor);
  const auto sampled = [&]() { return monitor->Snapshot().at(0).memoryBytes; };
  // Makes the callback that Watch asks for the tree's size: a fixed number without an error, here
  // 5 << 20 = 5242880 bytes.
  const auto treeOf = [](std::int64_t bytes) {
    return [bytes]() -> base::Result<std::int64_t> { return {bytes, {}}; };
  };
  std::stop_source run;
  monitor->Watch(100, treeOf(5 << 20), run.get_token(), [] {});
  // The first check is due an interval after the launch.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!sampled() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // The wait ends at the first sample or after 30 seconds, so a sample that never comes fails here
  // instead of hanging the test.
  EXPECT_EQ(5 << 20, sampled());
  EXPECT_TRUE(monitor->Snapshot().at(0).healthy);
  monitor->Unwatch();
  // The end of a run keeps the sample; only the next Watch drops it.
  EXPECT_EQ(5 << 20, sampled());

  std::stop_source next;
  monitor->Watch(101, treeOf(7 << 20), next.get_token(), [] {});
  // Read straight after Watch, before the new run's first check is due, so an old value here would
  // be the 5 MiB of the run before.
  EXPECT_FALSE(sampled().has_value());
  monitor->Unwatch();
}
}  // namespace
