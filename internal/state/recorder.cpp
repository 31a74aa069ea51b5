#include "internal/state/recorder.h"

#include "internal/base/format.h"
#include "internal/state/metrics.h"
#include "internal/platform/platform.h"

namespace state {
namespace {
constexpr const char* kMsgWriteFailed = "⚠️  Не удалось записать %s, korvalen работает дальше: %v";

const char* causeName(kr::StopCause how) {
  switch (how) {
    case kr::StopCause::Requested: return "requested";
    case kr::StopCause::RestartLimit: return "restart_limit";
    case kr::StopCause::StopExitCode: return "stop_exit_code";
  }
  return "";
}
}  // namespace

Recorder::Recorder(Snapshot initial, Files files, std::function<void(const std::string&)> warn)
    : snapshot(std::move(initial)), files(std::move(files)), warn(std::move(warn)) {}

void Recorder::Started() {
  std::vector<Snapshot::Check> health = healthNow();
  std::unique_lock lock(mu);
  snapshot.health = std::move(health);
  write(lock);
}

void Recorder::Launched(std::int64_t pid, std::int64_t launch, Clock::time_point at) {
  std::vector<Snapshot::Check> health = healthNow();
  std::unique_lock lock(mu);
  snapshot.health = std::move(health);
  snapshot.child = {.state = "running", .pid = pid, .startedAt = at, .launch = launch};
  snapshot.wait.reset();
  write(lock);
}

// Written with the step that follows an end at once (the next launch, the
// wait, the stop): a soft restart then costs one write, not two.
void Recorder::Ended(const kr::RunEnd& end) {
  std::lock_guard lock(mu);
  snapshot.child.state = "stopped";
  snapshot.child.pid = 0;
  snapshot.lastEnd = Snapshot::End{.code = end.exitCode,
                                   .error = end.error,
                                   .analysis = end.analysis,
                                   .at = end.at,
                                   .ranSeconds = std::chrono::duration<double>(end.ran).count()};
}

void Recorder::Restarting(kr::RestartKind kind, kr::WindowUse window) {
  std::lock_guard lock(mu);
  ++snapshot.restarts[static_cast<std::size_t>(kind)];
  snapshot.window = window;
}

void Recorder::Waiting(Clock::time_point until, std::string_view reason) {
  std::vector<Snapshot::Check> health = healthNow();
  std::unique_lock lock(mu);
  snapshot.health = std::move(health);
  snapshot.child.state = "waiting";
  snapshot.wait = Snapshot::Wait{until, std::string(reason)};
  write(lock);
}

void Recorder::RestartLimitReached(kr::WindowUse window) {
  std::lock_guard lock(mu);
  snapshot.window = window;
}

void Recorder::Stopping() {
  std::vector<Snapshot::Check> health = healthNow();
  std::unique_lock lock(mu);
  snapshot.health = std::move(health);
  snapshot.child.state = "stopping";
  snapshot.wait.reset();
  write(lock);
}

void Recorder::Stopped(kr::StopCause how, std::optional<std::int64_t> code) {
  std::vector<Snapshot::Check> health = healthNow();
  std::unique_lock lock(mu);
  snapshot.health = std::move(health);
  snapshot.child.state = "stopped";
  snapshot.child.pid = 0;
  snapshot.wait.reset();
  snapshot.stop = Snapshot::Stop{causeName(how), code};
  write(lock);
}

void Recorder::LogFailing(std::string_view) {
  std::unique_lock lock(mu);
  ++snapshot.logWriteFailures;
  write(lock, To::Both, true);
}

void Recorder::ConsoleDropped(std::int64_t lines) {
  std::unique_lock lock(mu);
  snapshot.consoleLinesDropped += lines;
  write(lock, To::Both, true);
}

void Recorder::Tick() {
  std::vector<Snapshot::Check> health = healthNow();
  std::unique_lock lock(mu);
  snapshot.health = std::move(health);
  write(lock, To::MetricsOnly);
}

std::vector<Snapshot::Check> Recorder::healthNow() const {
  return healthSource ? healthSource() : std::vector<Snapshot::Check>{};
}

void Recorder::write(std::unique_lock<std::mutex>& lock, To to, bool fromLog) {
  if (to == To::Both) {
    snapshot.writtenAt = Clock::now();
    noteResult(files.folder->PathOf(files.state), files.folder->ReplaceWhole(files.state, StateText(snapshot), true),
               stateFailing);
  }
  // The metrics hold no secret, and a collector runs as an account of its own.
  if (!files.metrics.empty()) {
    noteResult(files.metrics, platform::ReplaceWhole(files.metrics, MetricsText(snapshot), false), metricsFailing);
  }
  if (fromLog || warnings.empty() || !warn) return;
  std::vector<std::string> lines;
  lines.swap(warnings);
  lock.unlock();
  for (const auto& line : lines) warn(line);
}

void Recorder::noteResult(const std::string& shown, const base::Error& err, bool& failing) {
  if (!err) {
    failing = false;
    return;
  }
  if (failing) return;
  failing = true;
  warnings.push_back(base::Format(kMsgWriteFailed, {shown, err.Text()}));
}
}  // namespace state
