#pragma once
// What the run loop tells those who watch it (the state file, the metrics,
// the event log, the requests' gate), in a room beneath all of them so that
// none includes the supervisor. Its names keep the supervisor's namespace:
// they are the run loop's own words.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kr {
// Why the child is started again. A health restart counts in the window as
// a hard one; the others that are asked for count in no window.
enum class RestartKind { Soft, Hard, Health, Operator, Scheduled, Reload };

// How supervision ended.
enum class StopCause { Requested, RestartLimit, StopExitCode };

// What korvalen exits with when supervision ended at the restart limit: the
// application is down for good, a failure for whoever started us, told
// apart from a start-up failure (1) and a usage error (2). A service stops
// with it as its service-specific error.
constexpr std::uint32_t kRestartLimitExitCode = 6;

// The restart window's use after a restart was recorded.
struct WindowUse {
  std::int64_t hardRestarts = 0;
  std::int64_t limit = 0;
};

// One run's end, as its end and analysis lines told it.
struct RunEnd {
  std::int64_t pid = 0;
  std::optional<std::int64_t> exitCode;  // none: the run failed to be waited for
  std::string error;                     // then why
  std::string analysis;                  // the analysis line's text, if there was one
  // Set when korvalen itself ended the run for a restart of this kind (a
  // failed health check, an operator's request, the schedule, a reload).
  std::optional<RestartKind> endedFor;
  std::chrono::system_clock::time_point at;
  std::chrono::nanoseconds ran{};
};

// How one health check stands in the run: `healthy` none while it has not
// been run since the launch.
struct CheckStanding {
  std::string kind;    // "http", "tcp", "command", "memory" or "silence"
  std::string target;  // what it aims at; empty for the last two
  std::optional<bool> healthy;
  std::int64_t failures = 0;  // consecutive
  std::string lastFailure;    // empty before the run's first failure
  std::optional<std::int64_t> memoryBytes;  // memory: the tree's last sample
  bool operator==(const CheckStanding&) const = default;
};

// What the run loop tells those who watch it from outside: the state file,
// the metrics, the event log. Every call has a default that does nothing.
// Calls come from the run loop, the signal listener and the log and console
// writers, so an observer locks for itself; none may write to the log.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void Started() {}
  virtual void Launched(std::int64_t /*pid*/, std::int64_t /*launch*/, std::chrono::system_clock::time_point /*at*/) {}
  virtual void LaunchFailed(std::string_view /*why*/) {}
  virtual void Ended(const RunEnd& /*end*/) {}
  virtual void Restarting(RestartKind /*kind*/, WindowUse /*window*/) {}
  // A restart waits until `until`; `reason` is "restart_delay" or "launch_failed".
  virtual void Waiting(std::chrono::system_clock::time_point /*until*/, std::string_view /*reason*/) {}
  virtual void RestartLimitReached(WindowUse /*window*/) {}
  // The emergency stop has run; `failure` is empty when it succeeded.
  virtual void EmergencyStopDone(std::string_view /*command*/, std::string_view /*failure*/) {}
  // A reload changed something: what asked for it, the "Изменено" lines, and
  // whether the application starts again for it.
  virtual void Reloaded(std::string_view /*askedBy*/, const std::vector<std::string>& /*changes*/,
                        bool /*restarts*/) {}
  virtual void Stopping() {}
  virtual void Stopped(StopCause /*how*/, std::optional<std::int64_t> /*stopExitCode*/) {}
  virtual void LogFailing(std::string_view /*why*/) {}
  virtual void LogRecovered(std::int64_t /*lostLines*/, std::string_view /*why*/) {}
  virtual void ConsoleDropped(std::int64_t /*lines*/) {}
  // A check's standing changed (a result, a new run); every check, in the
  // order of their keys. From the checks' thread, with their lock held.
  virtual void HealthChanged(const std::vector<CheckStanding>& /*checks*/) {}
  // A reload set logging.metrics_file to `path` (empty: none).
  virtual void MetricsFileChanged(const std::string& /*path*/) {}
  // Nothing happened for the period asked for with Model::TickEvery; from
  // the signal listener's thread.
  virtual void Tick() {}
};

// Passes each call on to every observer added, in the order added.
class RunObservers : public RunObserver {
 public:
  // Before Start only; `observer` must outlive the supervisor.
  void Add(RunObserver& observer) { all.push_back(&observer); }

  void Started() override { each([&](RunObserver& o) { o.Started(); }); }
  void Launched(std::int64_t pid, std::int64_t launch, std::chrono::system_clock::time_point at) override {
    each([&](RunObserver& o) { o.Launched(pid, launch, at); });
  }
  void LaunchFailed(std::string_view why) override { each([&](RunObserver& o) { o.LaunchFailed(why); }); }
  void Ended(const RunEnd& end) override { each([&](RunObserver& o) { o.Ended(end); }); }
  void Restarting(RestartKind kind, WindowUse window) override {
    each([&](RunObserver& o) { o.Restarting(kind, window); });
  }
  void Waiting(std::chrono::system_clock::time_point until, std::string_view reason) override {
    each([&](RunObserver& o) { o.Waiting(until, reason); });
  }
  void RestartLimitReached(WindowUse window) override { each([&](RunObserver& o) { o.RestartLimitReached(window); }); }
  void EmergencyStopDone(std::string_view command, std::string_view failure) override {
    each([&](RunObserver& o) { o.EmergencyStopDone(command, failure); });
  }
  void Reloaded(std::string_view askedBy, const std::vector<std::string>& changes, bool restarts) override {
    each([&](RunObserver& o) { o.Reloaded(askedBy, changes, restarts); });
  }
  void Stopping() override { each([&](RunObserver& o) { o.Stopping(); }); }
  void Stopped(StopCause how, std::optional<std::int64_t> code) override {
    each([&](RunObserver& o) { o.Stopped(how, code); });
  }
  void LogFailing(std::string_view why) override { each([&](RunObserver& o) { o.LogFailing(why); }); }
  void LogRecovered(std::int64_t lostLines, std::string_view why) override {
    each([&](RunObserver& o) { o.LogRecovered(lostLines, why); });
  }
  void ConsoleDropped(std::int64_t lines) override { each([&](RunObserver& o) { o.ConsoleDropped(lines); }); }
  void HealthChanged(const std::vector<CheckStanding>& checks) override {
    each([&](RunObserver& o) { o.HealthChanged(checks); });
  }
  void MetricsFileChanged(const std::string& path) override {
    each([&](RunObserver& o) { o.MetricsFileChanged(path); });
  }
  void Tick() override { each([](RunObserver& o) { o.Tick(); }); }

 private:
  template <typename Call>
  void each(const Call& call) {
    for (RunObserver* observer : all) call(*observer);
  }
  std::vector<RunObserver*> all;
};
}  // namespace kr
