#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/eventlog/events.h"
#include "internal/eventlog/rate_limit.h"
#include "internal/observer/run_observer.h"
#include "internal/platform/service.h"

// What a korvalen service tells the system's event log: its start and stop,
// a child's failing end, the restart limit and the emergency stop, a
// refused start, the log file failing and recovering, restarts asked for
// from outside. Never the child's own lines, never a soft restart, never a
// child killed by our own stop. Each code at most RateLimit::kMaxEvents times
// a minute; how many were left out follows when the minute is over (with
// StartTimer) or at the stop. Calls come from several threads.
namespace eventlog {

class Reporter : public kr::RunObserver {
 public:
  using Clock = std::function<RateLimit::Time()>;

  // `out` must outlive the reporter. Tests hand in their own clock.
  Reporter(platform::EventLogWriter& out, std::string version, std::string configPath, Clock now = {});
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  ~Reporter() override;

  // Once the configuration is loaded, before supervision starts: an end with
  // this code is a soft restart, which is never told.
  void SetSoftRestartCode(std::int64_t code);
  // A thread that tells the left-out counts as soon as each minute is over.
  void StartTimer();
  // Tells the counts whose minute is over by now.
  void ReportDue();

  // A start refused before supervision begins.
  void ConfigRefused(const std::string& why);
  void RightsRefused(const std::vector<std::string>& lines);
  void RightsUnread(const std::string& why);

  void Started() override;
  void Ended(const kr::RunEnd& end) override;
  void Restarting(kr::RestartKind kind, kr::WindowUse window) override;
  void RestartLimitReached(kr::WindowUse window) override;
  void EmergencyStopDone(std::string_view command, std::string_view failure) override;
  void Reloaded(std::string_view askedBy, const std::vector<std::string>& changes, bool restarts) override;
  void Stopping() override;
  void Stopped(kr::StopCause how, std::optional<std::int64_t> stopExitCode) override;
  void LogFailing(std::string_view why) override;
  void LogRecovered(std::int64_t lostLines, std::string_view why) override;

 private:
  void write(Event event, std::vector<std::string> inserts);
  void tellLeftOut(const std::vector<RateLimit::LeftOut>& counts);  // mu held
  void waitAndTell();

  platform::EventLogWriter& out;
  const std::string version;
  const std::string configPath;
  const Clock now;
  std::mutex mu;
  std::condition_variable wake;
  RateLimit limit;        // guarded by mu, as everything below
  std::int64_t softRestartCode = 0;
  bool stopping = false;  // a child that ends now was killed by the stop
  bool ending = false;    // the timer thread leaves
  std::thread timer;
};

}  // namespace eventlog
