#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/error.h"
#include "internal/configs/config.h"
#include "internal/health/monitor.h"
#include "internal/control/run_gate.h"
#include "internal/control/scheduler.h"
#include "internal/kr/backoff.h"
#include "internal/kr/combined_writer.h"
#include "internal/kr/command.h"
#include "internal/kr/console_queue.h"
#include "internal/kr/graceful_stop.h"
#include "internal/kr/line_writers.h"
#include "internal/kr/log_folder.h"
#include "internal/kr/logger.h"
#include "internal/observer/run_observer.h"
#include "internal/kr/signal_queue.h"
#include "internal/restartTracker/model.h"
#include "internal/rotatinglog/model.h"
#include "internal/timestampPrefixWriter/model.h"

namespace kr {
// The supervisor: keeps the one configured child running, run after run,
// until a stop signal or the restart limit cancels the stop context. Built
// once by start-up; lives, with everything it holds, until the process ends.
class Model {
 public:
  // Writes the banner, subscribes to the stop signals and runs the child
  // again and again; returns once the supervisor has stopped. Called once.
  void Start();

  // Adds one more watcher of the run loop (the state file, the event log);
  // before Start only. It must outlive the supervisor.
  void Observe(RunObserver& observer) { observers.Add(observer); }
  // Has the signal listener call the observers' Tick after each `period` in
  // which no signal came; before Start only. Without it the listener sleeps
  // until a signal.
  void TickEvery(std::chrono::nanoseconds period) { tickPeriod = period; }
  // One line of the supervisor log, for those outside the run loop; never
  // from an observer's call.
  void Notice(std::string_view message) { logger->Println(message); }

  // How each health check stands (name, healthy, consecutive failures, last
  // failure); empty without checks. From any thread once Started was observed.
  std::vector<health::CheckState> HealthChecks() const;
  // How a hang-up reads the configuration again: the file it was started
  // with, with every check of a start. Before Start only; without one a
  // hang-up is logged and changes nothing.
  using Reloader = std::function<base::Result<configs::Config>()>;
  void SetReloader(Reloader reload) { reloader = std::move(reload); }
  // Requests from outside cannot reach this supervisor, and why; Start says
  // so after its banner. Before Start only.
  void SetRequestsRefused(base::Error why) { requestsRefused = std::move(why); }

  // After Start: whether it ended on the restart limit (after the emergency
  // stop) rather than on a stop that was asked for.
  bool RestartLimitReached() const { return restartLimitReached; }

  // After Start: the exit code listed in restart.stop_exit_codes with which
  // the child ended supervision, if it did.
  std::optional<std::int64_t> StopExitCode() const { return stopExitCode; }

 private:
  friend base::Result<std::unique_ptr<Model>> New(const configs::Config& config, LogFolder logFolder);
  Model() = default;

  void runProcess();
  std::string handleExitCode(std::int64_t exitCode);
  std::string endedByUs(bool unhealthy);
  void reportEnd(std::int64_t pid, const CommandEnd& end, const std::string& analysis, std::chrono::nanoseconds ran,
                 std::optional<RestartKind> endedFor);
  // `unhealthy`: the checks stopped the child, which counts as a hard
  // restart whatever its code.
  void handleRestart(std::int64_t exitCode, std::chrono::nanoseconds ran, bool unhealthy);
  bool endsSupervision(std::int64_t exitCode, const CommandEnd& end) const;
  void stopOnExitCode(std::int64_t exitCode);
  void waitBeforeRestart(std::chrono::nanoseconds span, std::string_view reason);
  void buildChildEnvironment();
  void executeEmergencyStop();
  WindowUse windowUse();
  void listenForSignals(std::stop_token stop);
  bool restartOnRequest(RestartKind kind, std::string_view line, bool onlyWhileRunning);
  void reloadConfig(const std::string& askedBy);
  // -signal: passes the signal `number` on to the running child (its group
  // with an owned tree), and says so; from the platform's thread.
  void passSignalOn(int number);
  void applyConfig(const configs::Config& fresh);
  base::Error rebuildLineWriters();
  // Sends `state` (whole "KEY=value\n" lines, or nothing) and a status line
  // made of the first line of `status` to a service manager that listens.
  void notifyServiceManager(std::string_view state, std::string_view status);
  void cancel() { ctx.request_stop(); }
  void writeBanner();
  std::optional<GracefulStop::Settings> gracefulStopSettings() const;
  void killNowIfStopping();
  std::unique_ptr<health::Monitor> newHealthChecks(const configs::Config& with);
  void startHealthChecks();
  bool replaceHealthChecks(const configs::Config& fresh);
  void prepareHealthForLaunch();
  bool readyAtLaunch() const;
  void watchHealth(Command& child, std::stop_source& run);
  std::optional<std::string> unwatchHealth();

  // Before the output side, whose notices reach it.
  RunObservers observers;
  // The output side comes first so that it outlives everything writing to it;
  // the log before the console, whose thread tells a closed console in it
  // until the queue has gone.
  std::unique_ptr<rotatinglog::Logger> logWriter;
  std::unique_ptr<ConsoleQueue> console;
  std::unique_ptr<CombinedWriter> combinedWriter;

  configs::Config config;
  base::Error folderUnlocked;  // why start-up runs without the folder lock, if it does
  std::vector<SetAsideFile> setAsideAtStart;  // what start-up moved out of the way of its own files
  std::unique_ptr<Logger> logger;
  restartTracker::Model tracker = restartTracker::New(0, {}, 0);
  std::stop_source ctx;  // the stop context; cancel() is its request_stop
  bool readyNotified = false;  // the run loop's alone
  std::int64_t launches = 0;   // the run loop's alone
  bool restartLimitReached = false;  // run loop's thread only
  std::optional<std::int64_t> stopExitCode;  // run loop's thread only
  std::optional<Backoff> backoff;  // run loop's thread only; made by New
  // The variables of the child and of the stop and emergency stop commands
  // when application.environment is set: made once by Start, the same for
  // every launch. None: ours at each launch.
  std::shared_ptr<const std::vector<std::string>> childEnvironment;
  // Pairs for the stop command and the check command, which may print while
  // the child does; the child and the emergency stop use the two below.
  MakeLineWriters makeLineWriters;
  std::unique_ptr<timestampPrefixWriter::Model> stdoutWriter;
  std::unique_ptr<timestampPrefixWriter::Model> stderrWriter;
  // None without a check; made by Start, made again by a reload that
  // changed the checks, at once, for the running child too. Readers take
  // healthMu; whoever replaces it, watches or unwatches with it takes
  // healthSwapMu first, which also guards what follows.
  std::unique_ptr<health::Monitor> health;
  mutable std::mutex healthMu;
  std::mutex healthSwapMu;
  struct WatchedChild {
    std::int64_t pid;
    std::function<base::Result<std::int64_t>()> treeMemory;
    std::stop_token run;
    std::function<void()> stopRun;
  };
  std::optional<WatchedChild> watchedChild;     // the run under way, if any
  std::optional<std::string> carriedVerdict;    // a replaced monitor's verdict on it
  std::optional<configs::Config> healthAtLaunch;  // checks that wait for the next launch
  bool linesNoted = false;  // the child's writers note their lines' times
  // The child's writers' line clock, which outlives every monitor.
  std::atomic<std::int64_t> childLineClock{0};
  bool lineWritersStale = false;  // run loop only: a reload changed the code page

  // The running child's graceful stop, for a second stop request to cut
  // short; set by the run loop, used by the signal listener.
  std::mutex stopMu;
  GracefulStop* gracefulStop = nullptr;  // guarded by stopMu

  // The running child, for -signal; set by the run loop while it runs.
  std::mutex runningMu;
  Command* running = nullptr;  // guarded by runningMu
  struct RunningChild {
    RunningChild(Model& m, Command& child) : m(m) {
      std::lock_guard lock(m.runningMu);
      m.running = &child;
    }
    ~RunningChild() {
      std::lock_guard lock(m.runningMu);
      m.running = nullptr;
    }
    Model& m;
  };

  // Restarts asked for from outside, and reloaded configurations, on their
  // way to the run loop.
  control::RunGate gate;
  Reloader reloader;
  base::Error requestsRefused;
  configs::Config listenedConfig;  // the signal listener's: the last one read

  std::optional<std::chrono::nanoseconds> tickPeriod;  // set before Start
  std::optional<std::chrono::nanoseconds> watchdogPeriod;  // set by Start: half the watchdog's interval
  std::unique_ptr<SignalQueue> signals;  // from Start on; the signal listener's alone
  std::unique_ptr<control::Scheduler> scheduler;  // made by Start
  std::jthread listener;  // last: stopped and joined before the rest goes
};

// Assembles the output side, the stop context and the restart tracker. Does
// no input or output (the log file opens at its first write) and never fails;
// the error is there for start-up to check all the same. `logFolder`: where
// the log goes, and what start-up found there, which Start tells after its
// banner.
base::Result<std::unique_ptr<Model>> New(const configs::Config& config, LogFolder logFolder = {});
}  // namespace kr
