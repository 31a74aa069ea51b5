#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/configs/config.h"
#include "internal/health/check.h"
#include "internal/health/tally.h"
#include "internal/kr/line_writers.h"
#include "internal/kr/logger.h"

namespace health {
// How one check stands, for whoever reports on the supervisor.
struct CheckState {
  std::string name;
  // For tools: a fixed ASCII kind ("http", "tcp", "command", "memory",
  // "silence") and what it aims at (empty for the last two).
  std::string kind;
  std::string target;
  std::optional<bool> healthy;  // none: not yet run since the launch
  std::int64_t consecutiveFailures = 0;
  std::string lastFailure;  // empty before the first failure of the run
  std::optional<std::int64_t> memoryBytes;  // memory: the tree's last sample
  bool operator==(const CheckState&) const = default;
};

// Runs the configured checks against the running child on a thread of its
// own, which sleeps until a check is due and never runs one while no child
// runs. The run loop tells it of each launch (Watch) and of each end
// (Unwatch), and asks it the one question: did you restart this child?
// A child found unhealthy gets its 💔 line and is stopped as a stop would
// stop it; the run loop then counts it as a hard restart.
class Monitor {
 public:
  struct Hooks {
    kr::Logger& logger;
    kr::MakeLineWriters makeWriters;  // for a check command's output
    std::shared_ptr<const std::vector<std::string>> environment;
    std::chrono::milliseconds streamGrace{};
    // The first pass of a check that answers (http, tcp, command) in the
    // supervisor's life, with the check's name: the child is ready.
    std::function<void(const std::string& name)> ready;
    // A check's standing changed: a result that differs, a new launch.
    // Every check's, from the monitor's thread (or Watch's caller) with its
    // lock held, so the calls come in the order of the changes.
    std::function<void(const std::vector<CheckState>&)> changed;
  };

  // None when the configuration sets no check: nothing of them exists then.
  static std::unique_ptr<Monitor> New(const configs::Config& config, Hooks hooks);
  ~Monitor();

  // Whether readiness waits for a check rather than for the launch.
  bool DecidesReadiness() const { return answering; }
  // Where the child's line writers note the time of each complete line, or
  // null without a silence limit.
  std::atomic<std::int64_t>* LineClock() { return silence > std::chrono::nanoseconds::zero() ? &lastLine : nullptr; }

  // A child was launched. `stopRun` stops the run as a stop does; `run` is
  // the run's stop token, whose request ends a check under way at once.
  void Watch(std::int64_t pid, std::function<base::Result<std::int64_t>()> treeMemory, std::stop_token run,
             std::function<void()> stopRun);
  // The child has ended: no check runs from here on, and none is under way
  // when this returns. Why the monitor restarted it, if it did.
  std::optional<std::string> Unwatch();

  std::vector<CheckState> Snapshot() const;

 private:
  struct Kind {
    std::unique_ptr<Check> check;
    const char* kind;
    std::string target;
    Tally tally;
    std::string lastFailure;
    std::chrono::steady_clock::time_point due;
    std::optional<std::int64_t> lastBytes;
  };

  Monitor(const configs::Config& config, Hooks hooks);
  void loop(std::stop_token quit);
  std::chrono::steady_clock::time_point nextWake() const;
  std::chrono::steady_clock::time_point silenceDeadline() const;
  void runDue(std::unique_lock<std::mutex>& lock, std::uint64_t generation);
  std::optional<std::string> record(Kind& kind, const Finding& finding);
  void declareUnhealthy(std::unique_lock<std::mutex>& lock, const std::string& reason);
  std::vector<CheckState> states() const;  // under mu
  void tellIfChanged();                    // under mu

  Hooks hooks;
  const std::chrono::nanoseconds interval;
  const std::chrono::nanoseconds startPeriod;
  const std::chrono::nanoseconds silence;
  bool answering = false;
  std::atomic<std::int64_t> lastLine{0};  // platform::CoarseMonotonic, in ns

  mutable std::mutex mu;
  std::condition_variable_any changed;
  std::vector<Kind> kinds;                        // guarded by mu
  bool watching = false;                          // guarded by mu
  bool busy = false;                              // guarded by mu: a check is under way
  std::uint64_t generation = 0;                   // guarded by mu: one per Watch and Unwatch
  std::chrono::steady_clock::time_point launched; // guarded by mu
  Child child;                                    // guarded by mu
  std::function<void()> stopRun;                  // guarded by mu
  std::stop_source checkStop;                     // guarded by mu: ends the check under way
  std::optional<std::string> verdict;             // guarded by mu
  bool silenced = false;                          // guarded by mu: the silence limit was passed
  std::vector<CheckState> told;                   // guarded by mu: as last handed to hooks.changed
  bool readySent = false;                         // the thread's alone
  std::optional<std::stop_callback<std::function<void()>>> onRunStop;  // the run loop's alone
  std::jthread thread;  // last: stopped and joined first
};

// The banner's lines for the checks set, in the order of the keys.
std::vector<std::string> BannerLines(const configs::Config& config);
}  // namespace health
