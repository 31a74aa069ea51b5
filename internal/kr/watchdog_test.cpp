// End to end on POSIX: a service manager that arms its watchdog hears
// WATCHDOG=1 from korvalen while it runs; one that arms none, or arms it for
// another process, hears none; and nothing korvalen starts inherits it.
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/posix/readiness.h"
#include "test/fake_service_manager.h"
#include "test/scoped_variable.h"
#include "test/supervisor_run.h"

namespace {
using supervisor_run::ChildConfig;
using test_notify::FakeManager;
using test_notify::NotifySocketVariable;
using testing_env::ScopedVariable;

// The process id keeps test processes running side by side off each other's socket. Within one
// process every call gives the same path, so the managers here follow one another and never
// overlap.
std::string socketPath() {
  return (std::filesystem::temp_directory_path() / ("korvalen-watchdog-" + std::to_string(::getpid()))).string();
}

// Counts only messages that are exactly this text; one that carries it among other lines is not
// counted.
int pings(const std::vector<std::string>& told) {
  return static_cast<int>(std::count(told.begin(), told.end(), "WATCHDOG=1"));
}

// 40 ms asked for: a ping every 20 ms, so three come long before any
// collector's patience runs out; stopped once they have.
TEST(Watchdog, PingsWhileKorvalenRuns) {
  const std::string name = socketPath();
  FakeManager manager(name);
  ASSERT_TRUE(manager.Bound());
  const NotifySocketVariable variable(name);
  // In microseconds, so 40000 is 40 ms. It has to be in place before Run, as korvalen takes it
  // from its environment.
  const ScopedVariable usec("WATCHDOG_USEC", "40000");
  std::vector<std::string> told;
  const auto outcome = supervisor_run::Run(
      ChildConfig({"born-env:WATCHDOG_USEC", "out:ready\\n", "sleep:60000"}, "", ""),
      [&](std::int64_t pid, const auto& waitFor) {
        waitFor("[OUT] ready");
        // Every message is kept in the order it came, since the check of READY below looks at what
        // preceded the first ping. Thirty seconds without a message end the loop, so missing pings
        // fail the count instead of hanging the test.
        while (pings(told) < 3) {
          const auto message = manager.Receive(std::chrono::seconds(30));
          if (!message) break;
          told.push_back(*message);
        }
        ::kill(static_cast<pid_t>(pid), SIGTERM);
      });
  EXPECT_EQ(0u, outcome.exitStatus);
  // Exact although korvalen may have sent more: the loop stops reading at the third ping.
  EXPECT_EQ(3, pings(told));
  const auto firstPing = std::find(told.begin(), told.end(), "WATCHDOG=1");
  EXPECT_TRUE(std::any_of(told.begin(), firstPing, [](const std::string& m) { return m.starts_with("READY=1\n"); }))
      << "the start is told before the pings";
  // The child prints "-" for a variable it does not have.
  EXPECT_NE(outcome.lines.end(), std::find(outcome.lines.begin(), outcome.lines.end(), "<t> [OUT] -"))
      << "the child was started without WATCHDOG_USEC";
}

// The child's own pause is the window in which pings would have come, a
// hundred of them at 10 ms each.
TEST(Watchdog, NoPingWhenNoneIsAskedForUs) {
  // The test's own id: korvalen runs as a separate process, so this never names it.
  const std::string pidOfAnother = std::to_string(::getpid());
  const struct {
    const char* name;
    const char* usec;  // null: unset
    const char* pid;
  } cases[] = {
      {"no watchdog", nullptr, nullptr},
      {"another process's", "20000", pidOfAnother.c_str()},
      {"not a number", "20ms", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = socketPath();
    FakeManager manager(name);
    ASSERT_TRUE(manager.Bound());
    const NotifySocketVariable variable(name);
    // Declared outside the ifs so that a variable once set stays set through the run below.
    std::optional<ScopedVariable> usec, pid;
    if (c.usec != nullptr) usec.emplace("WATCHDOG_USEC", c.usec);
    if (c.pid != nullptr) pid.emplace("WATCHDOG_PID", c.pid);
    const auto outcome = supervisor_run::Run(ChildConfig({"out:ready\\n", "sleep:1000", "out:done\\n", "sleep:60000"}, "", ""),
                                             [&](std::int64_t korvalen, const auto& waitFor) {
                                               // Waiting for "done", not "ready", lets the child's
                                               // whole one-second pause pass before the stop.
                                               waitFor("[OUT] done");
                                               ::kill(static_cast<pid_t>(korvalen), SIGTERM);
                                             });
    EXPECT_EQ(0u, outcome.exitStatus);
    // Reading up to the stop message makes the zero below cover the whole run; the check of the
    // last message tells a complete reading from one that broke off.
    const std::vector<std::string> told = manager.ReceiveThrough("STOPPING=1");
    ASSERT_FALSE(told.empty());
    EXPECT_EQ("STOPPING=1", told.back());
    EXPECT_EQ(0, pings(told));
  }
}

// The last argument, 4242, stands for korvalen's own id. An absent WATCHDOG_PID accepts any
// process, an empty one accepts none. Twenty nines overflow 64 bits and give no interval, while
// 9000000000000000000 still fits and is cut to a day.
TEST(Watchdog, IntervalFromTheVariables) {
  using std::chrono::microseconds;
  const struct {
    const char* usec;
    const char* pid;
    std::optional<microseconds> want;
  } cases[] = {
      {"30000000", nullptr, microseconds(30000000)},
      {"30000000", "4242", microseconds(30000000)},
      {"30000000", "4243", std::nullopt},
      {"30000000", "", std::nullopt},
      {nullptr, "4242", std::nullopt},
      {"0", nullptr, std::nullopt},
      {"-5", nullptr, std::nullopt},
      {"", nullptr, std::nullopt},
      {"30s", nullptr, std::nullopt},
      {" 30", nullptr, std::nullopt},
      {"99999999999999999999", nullptr, std::nullopt},
      {"9000000000000000000", nullptr, std::chrono::hours(24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.usec ? c.usec : "(unset)") + " / " + (c.pid ? c.pid : "(unset)"));
    EXPECT_EQ(c.want, platform::posix::ParseWatchdog(c.usec, c.pid, 4242));
  }
}
}  // namespace
#endif
