#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/kr/run_observer.h"
#include "internal/platform/folder.h"
#include "internal/state/snapshot.h"

namespace state {
// Keeps korvalen.state, and the metrics file when one is asked for, up to
// date with what the run loop tells: one whole file by temporary name and
// rename at each change of state. A child's end and a restart's count ride
// with the write of the launch, wait or stop that follows them at once. No thread of its own: the
// metrics' rewrite while nothing changes comes with Tick.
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
  // held, so it may write to the log.
  Recorder(Snapshot initial, Files files, std::function<void(const std::string&)> warn);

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
  void Tick() override;

 private:
  // Which files a change is written to.
  enum class To { Both, MetricsOnly };
  // Writes under the lock; the warnings (if any) are handed to `warn` after
  // it, unless the call comes from a writer of the log (`fromLog`), when
  // they wait for the next call that may.
  void write(std::unique_lock<std::mutex>& lock, To to = To::Both, bool fromLog = false);
  // Notes a warning when a write fails after one that succeeded (or none).
  void noteResult(const std::string& shown, const base::Error& err, bool& failing);

  // Asks the checks before taking the lock: their own lock is never held
  // while this one is.
  std::vector<Snapshot::Check> healthNow() const;

  std::function<std::vector<Snapshot::Check>()> healthSource;
  std::mutex mu;
  Snapshot snapshot;  // guarded by mu
  const Files files;
  const std::function<void(const std::string&)> warn;
  bool stateFailing = false;    // guarded by mu
  bool metricsFailing = false;  // guarded by mu
  std::vector<std::string> warnings;  // guarded by mu; not yet handed on
};
}  // namespace state
