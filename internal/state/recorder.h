#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/observer/run_observer.h"
#include "internal/platform/folder.h"
#include "internal/state/snapshot.h"
#include "internal/state/write_pacing.h"

namespace state {
// Keeps korvalen.state, and the metrics file when one is asked for, up to
// date with what the run loop and the checks tell: one whole file by
// temporary name and exchange after each change, paced by WritePacing. A
// change after a quiet spell is written at once by the caller; one that
// comes too soon after a write marks the files dirty and a short-lived
// thread writes them when the gap is over, then ends: while nothing
// changes, nothing wakes. A stop is written at once. The metrics' rewrite
// while nothing changes comes with Tick.
class Recorder : public kr::RunObserver {
 public:
  struct Files {
    // korvalen's folder as held at start, and the state file's name in it.
    std::shared_ptr<platform::Folder> folder;
    std::string state;
    std::string metrics;  // an absolute path, or empty for none
  };
  // `warn` gets a warning line when a file cannot be written, once until a
  // write of that file has succeeded again; never with a lock of the log
  // held, so it may write to the log. `now`: the pacing's clock, for tests.
  Recorder(Snapshot initial, Files files, std::function<void(const std::string&)> warn,
           std::function<WritePacing::Clock::time_point()> now = {});
  // Writes what is still dirty.
  ~Recorder() override;

  // Where the checks' state is read at each change of the run; before the
  // first call only. It is never asked from a writer of the log.
  void ReadHealthFrom(std::function<std::vector<Snapshot::Check>()> source) { healthSource = std::move(source); }

  void Started() override;
  void Launched(std::int64_t pid, std::int64_t launch, Clock::time_point at) override;
  void Ended(const kr::RunEnd& end) override;
  void Restarting(kr::RestartKind kind, kr::WindowUse window) override;
  void Waiting(Clock::time_point until, std::string_view reason) override;
  void RestartLimitReached(kr::WindowUse window) override;
  void Stopping() override;
  void Stopped(kr::StopCause how, std::optional<std::int64_t> code) override;
  void LogFailing(std::string_view why) override;
  void ConsoleDropped(std::int64_t lines) override;
  void HealthChanged(const std::vector<kr::CheckStanding>& checks) override;
  void MetricsFileChanged(const std::string& path) override;
  void Tick() override;

 private:
  // Which files a write goes to.
  enum class To { Both, MetricsOnly };
  // A change of the snapshot, made under the lock: written now, or left
  // dirty for the waker. `atOnce`: whatever the pacing says.
  void changed(std::unique_lock<std::mutex>& lock, bool fromLog = false, bool atOnce = false);
  // Writes under the lock; the warnings (if any) are handed to `warn` after
  // it, unless the call comes from a writer of the log (`fromLog`), when
  // they wait for the next call that may.
  void write(std::unique_lock<std::mutex>& lock, To to = To::Both, bool fromLog = false);
  // Hands the warnings not yet told to `warn`, outside the lock.
  void handWarnings(std::unique_lock<std::mutex>& lock);
  base::Error writeMetrics();
  // Notes a warning when a write fails after one that succeeded (or none).
  void noteResult(const std::string& shown, const base::Error& err, bool& failing);
  // The waker's thread: writes what is dirty once its time has come.
  void wake();

  // Asks the checks before taking the lock: their own lock is never held
  // while this one is.
  std::vector<Snapshot::Check> healthNow() const;

  std::function<std::vector<Snapshot::Check>()> healthSource;
  const std::function<WritePacing::Clock::time_point()> now;
  std::mutex mu;
  Snapshot snapshot;  // guarded by mu
  const Files files;
  const std::function<void(const std::string&)> warn;
  WritePacing pacing;                 // guarded by mu
  std::string metricsPath;            // guarded by mu; empty for none
  // The metrics' folder, opened at the first write that finds it, and held.
  std::shared_ptr<platform::Folder> metricsFolder;  // guarded by mu
  bool metricsMade = false;           // guarded by mu: korvalen wrote the file at metricsPath
  bool stateFailing = false;          // guarded by mu
  bool metricsFailing = false;        // guarded by mu
  std::vector<std::string> warnings;  // guarded by mu; not yet handed on
  std::condition_variable woken;
  bool waking = false;                // guarded by mu: the waker runs
  bool closing = false;               // guarded by mu
  std::thread waker;                  // guarded by mu
};
}  // namespace state
