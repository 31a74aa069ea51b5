/*
 * Runs the configured health checks against one child at a time on a background thread, and stops
 * the run once failures in a row or a long silence make it unhealthy. Watch arms the thread for a
 * new child; Unwatch disarms it, waits out a check in progress and hands back the verdict. Apart
 * from the atomic lastLine, the run's state is shared under mu, which is let go while a check
 * runs. A change of generation tells the thread that its finding belongs to a finished run.
 */
#include "internal/health/monitor.h"

#include <algorithm>
#include <utility>

#include "internal/base/format.h"
#include "internal/health/address.h"
#include "internal/health/checks.h"
#include "internal/health/wording.h"
#include "internal/kr/delay.h"
#include "internal/platform/platform.h"

namespace health {
namespace {
constexpr const char* kMsgFailed = "⚠️  Проверка %s не пройдена (%d из %d): %s";
constexpr const char* kMsgFailedStarting = "⚠️  Проверка %s не пройдена (в период запуска): %s";
constexpr const char* kMsgRecovered = "✅ Проверка %s снова пройдена";
constexpr const char* kMsgUnhealthy = "💔 Процесс (PID: %d) признан неработающим: %s; перезапуск";
constexpr const char* kMsgInARow = "%s: %d %s подряд, последняя: %s";
constexpr const char* kMsgSilent = "%s: ни одной строки за %v";
constexpr const char* kSilenceName = "вывода";

std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

bool anySet(const configs::Config& config) {
  const auto& h = config.Health;
  return !h.Http.empty() || !h.Tcp.empty() || !h.Command.empty() || h.MemoryLimit > 0 || h.Silence > 0;
}
}  // namespace

// Null when nothing is configured, so the caller must test the result.
std::unique_ptr<Monitor> Monitor::New(const configs::Config& config, Hooks hooks) {
  if (!anySet(config)) return nullptr;
  return std::unique_ptr<Monitor>(new Monitor(config, std::move(hooks)));
}

// A negative Silence becomes zero, which the tests below read as off. The parameter hooks is moved
// from here, so the body has to go through this->hooks.
Monitor::Monitor(const configs::Config& config, Hooks hooks)
    : hooks(std::move(hooks)),
      interval(kr::secondsToSpan(config.Health.Interval)),
      startPeriod(kr::secondsToSpan(config.Health.StartPeriod)),
      silence(kr::secondsToSpan(std::max<std::int64_t>(config.Health.Silence, 0))) {
  const auto& h = config.Health;
  const auto timeout = kr::secondsToSpan(h.Timeout);
  const auto add = [&](const char* kind, std::string target, std::unique_ptr<Check> check) {
    kinds.push_back({std::move(check), kind, std::move(target), Tally(h.Failures), {}, {}, {}});
  };
  // The loader has checked the addresses.
  if (!h.Http.empty()) add("http", h.Http, NewHttpCheck(h.Http, ParseHttpUrl(h.Http).value, timeout));
  if (!h.Tcp.empty()) add("tcp", h.Tcp, NewTcpCheck(h.Tcp, ParseEndpoint(h.Tcp).value, timeout));
  if (!h.Command.empty()) {
    add("command", h.Command + " " + base::FormatList(h.Args),
        NewCommandCheck({h.Command, h.Args, timeout, this->hooks.streamGrace, this->hooks.environment,
                         this->hooks.makeWriters}));
  }
  if (h.MemoryLimit > 0) add("memory", "", NewMemoryCheck(h.MemoryLimit));
  for (const Kind& kind : kinds) answering = answering || kind.check->Answers();
  thread = std::jthread([this](std::stop_token quit) { loop(quit); });
}

Monitor::~Monitor() {
  thread.request_stop();
  {
    // Watch replaces checkStop under the same lock. The request asks a check in progress to end
    // early, since the thread can't be joined before Run returns.
    std::lock_guard lock(mu);
    checkStop.request_stop();
  }
  changed.notify_all();
}

void Monitor::Watch(std::int64_t pid, std::function<base::Result<std::int64_t>()> treeMemory, std::stop_token run,
                    std::function<void()> stopRun) {
  // Silence counts from the launch, not from the previous child's last line.
  lastLine.store(platform::CoarseMonotonic().count(), std::memory_order_relaxed);
  {
    std::lock_guard lock(mu);
    launched = now();
    for (Kind& kind : kinds) {
      kind.tally.Reset();
      kind.lastFailure.clear();
      kind.lastBytes.reset();
      kind.due = launched + interval;
    }
    child = {pid, std::move(treeMemory)};
    this->stopRun = std::move(stopRun);
    // A stop source can't be reset once it has fired, so each run gets its own.
    checkStop = std::stop_source();
    verdict.reset();
    silenced = false;
    watching = true;
    ++generation;
    tellIfChanged();
  }
  changed.notify_all();
  // Runs at once if the run was stopped before this point; never under mu.
  onRunStop.emplace(run, [this] {
    {
      std::lock_guard lock(mu);
      watching = false;
      ++generation;
      checkStop.request_stop();
    }
    changed.notify_all();
  });
}

std::optional<std::string> Monitor::Unwatch() {
  // Waits for the callback if it is running on another thread. It must come before the lock: the
  // callback takes mu too, and waiting for it with mu held would deadlock.
  onRunStop.reset();
  std::unique_lock lock(mu);
  watching = false;
  ++generation;
  checkStop.request_stop();
  changed.notify_all();
  // The wait lets go of mu so the thread can finish its check; only then are child and stopRun
  // cleared.
  changed.wait(lock, [&] { return !busy; });
  child = {};
  stopRun = {};
  // Empty when the run ended without being declared unhealthy; the exchange keeps a second call
  // from returning the same verdict.
  return std::exchange(verdict, std::nullopt);
}

std::vector<CheckState> Monitor::Snapshot() const {
  std::lock_guard lock(mu);
  return states();
}

// The caller holds mu. A check with no counted result yet has an empty healthy, while silence
// reads as healthy from the start.
std::vector<CheckState> Monitor::states() const {
  std::vector<CheckState> states;
  for (const Kind& kind : kinds) {
    const std::optional<bool> healthy =
        kind.tally.Checked() ? std::optional(!kind.tally.LastFailed()) : std::nullopt;
    states.push_back({kind.check->Name(), kind.kind, kind.target, healthy, kind.tally.Consecutive(),
                      kind.lastFailure, kind.lastBytes});
  }
  if (silence > std::chrono::nanoseconds::zero()) {
    states.push_back({kSilenceName, "silence", "", !silenced, silenced ? 1 : 0,
                      silenced ? base::Format(kMsgSilent, {kSilenceName, base::FormatSpan(silence)}) : "", {}});
  }
  return states;
}

// Called with mu held, and so is the hook: one that calls Snapshot or Unwatch from there would
// deadlock.
void Monitor::tellIfChanged() {
  std::vector<CheckState> current = states();
  if (current == told) return;
  told = std::move(current);
  if (hooks.changed) hooks.changed(told);
}

void Monitor::loop(std::stop_token quit) {
  std::unique_lock lock(mu);
  while (!quit.stop_requested()) {
    if (!watching) {
      changed.wait(lock, quit, [&] { return watching; });
      continue;
    }
    const std::uint64_t watched = generation;
    // True means the generation moved, so everything is read anew; false means the wake time came
    // or the thread is quitting.
    if (changed.wait_until(lock, quit, nextWake(), [&] { return generation != watched; })) continue;
    if (quit.stop_requested()) return;
    runDue(lock, watched);
  }
}

// Between checks nothing wakes: the next due check, or the moment the
// child's silence would reach its limit if it printed nothing more.
std::chrono::steady_clock::time_point Monitor::nextWake() const {
  auto wake = std::chrono::steady_clock::time_point::max();
  for (const Kind& kind : kinds) wake = std::min(wake, kind.due);
  if (silence > std::chrono::nanoseconds::zero()) wake = std::min(wake, silenceDeadline());
  return wake;
}

std::chrono::steady_clock::time_point Monitor::silenceDeadline() const {
  const auto quiet = platform::CoarseMonotonic() - std::chrono::nanoseconds(lastLine.load(std::memory_order_relaxed));
  return now() + (silence - quiet);
}

void Monitor::runDue(std::unique_lock<std::mutex>& lock, std::uint64_t watched) {
  // The deadline is worked out afresh, since a line may have come after nextWake was asked; it
  // then lies ahead and nothing is declared.
  if (silence > std::chrono::nanoseconds::zero() && silenceDeadline() <= now()) {
    silenced = true;
    tellIfChanged();
    return declareUnhealthy(lock, base::Format(kMsgSilent, {kSilenceName, base::FormatSpan(silence)}));
  }
  for (Kind& kind : kinds) {
    if (kind.due > now()) continue;
    busy = true;
    // Copies, taken under the lock, because Run works without it while other threads may change
    // the members.
    const Child target = child;
    const std::stop_token stop = checkStop.get_token();
    lock.unlock();
    const Finding finding = kind.check->Run(target, stop);
    lock.lock();
    busy = false;
    changed.notify_all();
    if (generation != watched) return;  // the run ended meanwhile: the finding is void
    // Never two at once: a check that took longer than the interval is
    // followed by the next at once.
    kind.due = std::max(kind.due + interval, now());
    const std::optional<std::string> reason = record(kind, finding);
    tellIfChanged();
    if (reason) return declareUnhealthy(lock, *reason);
  }
}

// Writes the line the finding calls for; the reason when it makes the child
// unhealthy, whose line the caller writes.
std::optional<std::string> Monitor::record(Kind& kind, const Finding& finding) {
  if (finding.bytes) kind.lastBytes = finding.bytes;
  // No verdict either way: the tally and the last failure stay as they were.
  if (finding.kind == Finding::Kind::Unknown) return std::nullopt;
  const bool passed = finding.kind == Finding::Kind::Passed;
  const std::string& name = kind.check->Name();
  // Watch does not reset readySent, so a restarted child doesn't trigger the hook again.
  if (passed && kind.check->Answers() && !std::exchange(readySent, true) && hooks.ready) hooks.ready(name);
  if (!passed) kind.lastFailure = finding.why;
  // A reference, so the counts read in the cases below are those after Record.
  const Tally& tally = kind.tally;
  switch (kind.tally.Record(passed, now() - launched < startPeriod)) {
    case Tally::Event::None: break;
    case Tally::Event::Failed:
      hooks.logger.Printf(kMsgFailed, {name, std::to_string(tally.Consecutive()), std::to_string(tally.Limit()), finding.why});
      break;
    case Tally::Event::FailedStarting: hooks.logger.Printf(kMsgFailedStarting, {name, finding.why}); break;
    case Tally::Event::Recovered: hooks.logger.Printf(kMsgRecovered, {name}); break;
    case Tally::Event::Unhealthy: {
      const std::int64_t n = tally.Consecutive();
      return base::Format(kMsgInARow, {name, std::to_string(n), FailuresInARow(n), finding.why});
    }
  }
  return std::nullopt;
}

void Monitor::declareUnhealthy(std::unique_lock<std::mutex>& lock, const std::string& reason) {
  verdict = reason;
  hooks.logger.Printf(kMsgUnhealthy, {std::to_string(child.pid), reason});
  watching = false;
  ++generation;
  // Copied because Unwatch may clear stopRun once the lock is released.
  const std::function<void()> stop = stopRun;
  // The stop runs our own run-stop callback, which takes the lock.
  lock.unlock();
  if (stop) stop();
  lock.lock();
}
}  // namespace health
