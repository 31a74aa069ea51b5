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

Recorder::Recorder(Snapshot initial, Files files, std::function<void(const std::string&)> warn,
                   std::function<WritePacing::Clock::time_point()> now)
    : now(now ? std::move(now) : [] { return WritePacing::Clock::now(); }),
      snapshot(std::move(initial)),
      files(std::move(files)),
      warn(std::move(warn)),
      metricsPath(this->files.metrics) {}

// Whoever could be warned may be gone by now: what fails here is not told.
Recorder::~Recorder() {
  std::thread ending;
  {
    std::unique_lock lock(mu);
    closing = true;
    if (pacing.Dirty()) write(lock, To::Both, true);
    ending = std::move(waker);
  }
  woken.notify_all();
  if (ending.joinable()) ending.join();
}

void Recorder::Started() {
  std::vector<Snapshot::Check> health = healthNow();
  std::unique_lock lock(mu);
  snapshot.health = std::move(health);
  changed(lock);
}

void Recorder::Launched(std::int64_t pid, std::int64_t launch, Clock::time_point at) {
  std::vector<Snapshot::Check> health = healthNow();
  std::unique_lock lock(mu);
  snapshot.health = std::move(health);
  snapshot.child = {.state = "running", .pid = pid, .startedAt = at, .launch = launch};
  snapshot.wait.reset();
  // The first launch ends start-up, whose pages go back right after it:
  // written now, the writer's code is not brought back in 50 ms later.
  changed(lock, false, launch == 1);
}

// Written with the step that follows an end at once (the next launch, the
// wait, the stop): a soft restart then costs one change, not two.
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
  changed(lock);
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
  changed(lock);
}

// The last word of a run: on disk before korvalen goes.
void Recorder::Stopped(kr::StopCause how, std::optional<std::int64_t> code) {
  std::vector<Snapshot::Check> health = healthNow();
  std::unique_lock lock(mu);
  snapshot.health = std::move(health);
  snapshot.child.state = "stopped";
  snapshot.child.pid = 0;
  snapshot.wait.reset();
  snapshot.stop = Snapshot::Stop{causeName(how), code};
  changed(lock, false, true);
  // The waker may be telling a warning through the supervisor, which goes
  // once this returns; a change after it waits for the last write.
  closing = true;
  std::thread ending = std::move(waker);
  lock.unlock();
  woken.notify_all();
  if (ending.joinable()) ending.join();
}

void Recorder::LogFailing(std::string_view) {
  std::unique_lock lock(mu);
  ++snapshot.logWriteFailures;
  changed(lock, true);
}

void Recorder::ConsoleDropped(std::int64_t lines) {
  std::unique_lock lock(mu);
  snapshot.consoleLinesDropped += lines;
  changed(lock, true);
}

void Recorder::HealthChanged(const std::vector<kr::CheckStanding>& checks) {
  std::vector<Snapshot::Check> health;
  for (const auto& check : checks) health.push_back({check.kind, check.target, check.healthy, check.failures, check.lastFailure, check.memoryBytes});
  std::unique_lock lock(mu);
  snapshot.health = std::move(health);
  changed(lock);
}

// The old file goes only when korvalen made it, and only a plain file: what
// stands there now may be someone else's.
void Recorder::MetricsFileChanged(const std::string& path) {
  std::unique_lock lock(mu);
  if (path == metricsPath) return;
  if (metricsMade && metricsFolder) {
    const std::string name = platform::SplitPath(metricsPath).name;
    auto [info, err] = metricsFolder->Stat(name);
    if (!err && info && info->isRegular) metricsFolder->Remove(name);
  }
  metricsPath = path;
  metricsFolder.reset();
  metricsMade = false;
  metricsFailing = false;
  changed(lock, false, true);
}

void Recorder::Tick() {
  std::vector<Snapshot::Check> health = healthNow();
  std::unique_lock lock(mu);
  snapshot.health = std::move(health);
  // A write that waits takes the metrics along.
  if (!pacing.Dirty()) write(lock, To::MetricsOnly);
}

std::vector<Snapshot::Check> Recorder::healthNow() const {
  return healthSource ? healthSource() : std::vector<Snapshot::Check>{};
}

void Recorder::changed(std::unique_lock<std::mutex>& lock, bool fromLog, bool atOnce) {
  if (atOnce || pacing.Changed(now())) return write(lock, To::Both, fromLog);
  if (!waking && !closing) {
    if (waker.joinable()) waker.join();  // one that has ended: it no longer needs the lock
    waking = true;
    waker = std::thread([this] { wake(); });
  }
  if (!fromLog) handWarnings(lock);
}

// Ends once nothing is dirty, so that an idle korvalen has no thread
// waiting on a clock. It holds no lock of the log, so it tells its warnings
// itself: the next change may be an hour away. The supervisor's stop joins
// it before the supervisor goes.
void Recorder::wake() {
  std::unique_lock lock(mu);
  while (!closing) {
    const auto due = pacing.Due();
    if (!due) break;
    if (woken.wait_until(lock, *due) == std::cv_status::timeout && !closing) write(lock, To::Both);
  }
  waking = false;
}

void Recorder::write(std::unique_lock<std::mutex>& lock, To to, bool fromLog) {
  if (to == To::Both) {
    pacing.Wrote(now());
    snapshot.writtenAt = Clock::now();
    noteResult(files.folder->PathOf(files.state), files.folder->ReplaceWhole(files.state, StateText(snapshot), true),
               stateFailing);
    for (std::string& line : files.folder->TakeNotices()) warnings.push_back(std::move(line));
  }
  if (!metricsPath.empty()) noteResult(metricsPath, writeMetrics(), metricsFailing);
  if (!fromLog) handWarnings(lock);
}

void Recorder::handWarnings(std::unique_lock<std::mutex>& lock) {
  if (warnings.empty() || !warn) return;
  std::vector<std::string> lines;
  lines.swap(warnings);
  lock.unlock();
  for (const auto& line : lines) warn(line);
  lock.lock();
}

// Made relative to the metrics' folder, opened at the first write that
// finds it and held from then on: a link put in place of that folder, or
// of one above it, later is never followed. The metrics hold no secret,
// and a collector runs as an account of its own.
base::Error Recorder::writeMetrics() {
  const platform::PathParts parts = platform::SplitPath(metricsPath);
  if (!metricsFolder) {
    auto [folder, err] = platform::OpenFolder(parts.folder);
    if (err) return err;
    metricsFolder = std::move(folder);
  }
  base::Error err = metricsFolder->ReplaceWhole(parts.name, MetricsText(snapshot), false);
  if (!err) metricsMade = true;
  return err;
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
