/*
 * Turns run-loop notices into event log entries, dropping those that need none and limiting the
 * rest by code. Notices worth an entry go through write with their inserts; it asks the limit and
 * either passes the entry to the writer or leaves it counted. The timer thread, ReportDue or
 * Stopped tells the counts later. One mutex covers the limit, the flags and the writer, and since
 * write takes it, callers must have released it.
 */
#include "internal/eventlog/reporter.h"

#include <utility>

namespace eventlog {
namespace {
std::string str(std::int64_t n) { return std::to_string(n); }

constexpr const char* kRestarts = "приложение перезапускается";
constexpr const char* kGoesOn = "приложение работает дальше";
}  // namespace

Reporter::Reporter(platform::EventLogWriter& out, std::string version, std::string configPath, Clock now)
    : out(out),
      version(std::move(version)),
      configPath(std::move(configPath)),
      now(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })) {}

// The flag is set under the mutex so the timer thread cannot miss it between its check and its
// wait. The join comes before the members that thread uses are destroyed.
Reporter::~Reporter() {
  {
    std::lock_guard lock(mu);
    ending = true;
  }
  wake.notify_all();
  if (timer.joinable()) timer.join();
}

void Reporter::SetSoftRestartCode(std::int64_t code) {
  std::lock_guard lock(mu);
  softRestartCode = code;
}

// Call this at most once: assigning over a std::thread that is still joinable ends the program.
void Reporter::StartTimer() {
  timer = std::thread([this] { waitAndTell(); });
}

void Reporter::waitAndTell() {
  std::unique_lock lock(mu);
  while (!ending) {
    const auto next = limit.NextDue();
    if (!next) {
      wake.wait(lock);
      continue;
    }
    // The wait releases the mutex and may end early, on a new refusal, the destructor or a
    // spurious wake; Due then finds nothing over and the loop works out the deadline again.
    wake.wait_for(lock, *next - now());
    tellLeftOut(limit.Due(now()));
  }
}

void Reporter::ReportDue() {
  std::lock_guard lock(mu);
  tellLeftOut(limit.Due(now()));
}

void Reporter::tellLeftOut(const std::vector<RateLimit::LeftOut>& counts) {
  const EventInfo& info = Info(Event::EventsLeftOut);
  // Goes straight to the writer, past the limit, so a count is never itself left out. Five refused
  // events of code 10 give the inserts 10 and 5.
  for (const auto& [code, count] : counts) out.Write(info.level, MessageId(info), {str(code), str(count)});
}

void Reporter::write(Event event, std::vector<std::string> inserts) {
  const EventInfo& info = Info(event);
  std::lock_guard lock(mu);
  if (!limit.Admit(info.code, now())) {
    // This refusal may have opened the first count while the timer thread sleeps without a
    // deadline, so it must look again.
    wake.notify_all();
    return;
  }
  out.Write(info.level, MessageId(info), inserts);
}

void Reporter::ConfigRefused(const std::string& why) { write(Event::ConfigRefused, {configPath, why}); }

void Reporter::RightsRefused(const std::vector<std::string>& lines) {
  std::string joined;
  for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
  write(Event::RightsRefused, {joined});
}

void Reporter::RightsUnread(const std::string& why) { write(Event::RightsUnread, {why}); }

void Reporter::Started() { write(Event::ServiceStarted, {version, configPath}); }

void Reporter::Ended(const kr::RunEnd& end) {
  {
    std::lock_guard lock(mu);
    // An end korvalen brought about has its own event (a health or an
    // operator's restart, a stop), not a failing child's.
    if (stopping || end.endedFor) return;
    // Exit code 0 and the soft restart code are not told as failures; until SetSoftRestartCode is
    // called, both are 0.
    if (end.exitCode && (*end.exitCode == 0 || *end.exitCode == softRestartCode)) return;
  }
  // The block above has ended because write locks the same mutex, and std::mutex is not recursive.
  if (!end.exitCode) return write(Event::ChildLost, {str(end.pid), end.error});
  write(Event::ChildEnded, {str(end.pid), str(*end.exitCode), end.analysis});
}

void Reporter::Restarting(kr::RestartKind kind, kr::WindowUse window) {
  switch (kind) {
    case kr::RestartKind::Health:
      return write(Event::HealthRestart, {str(window.hardRestarts), str(window.limit)});
    case kr::RestartKind::Operator:
      return write(Event::OperatorRestart, {});
    case kr::RestartKind::Scheduled:
      return write(Event::ScheduledRestart, {});
    // A reload's event comes with the reload, whether it restarts or not.
    case kr::RestartKind::Reload:
    case kr::RestartKind::Soft:
    case kr::RestartKind::Hard:
      return;
  }
}

void Reporter::RestartLimitReached(kr::WindowUse window) {
  write(Event::RestartLimit, {str(window.hardRestarts), str(window.limit)});
}

void Reporter::EmergencyStopDone(std::string_view command, std::string_view failure) {
  // An empty failure selects the event for a completed stop; otherwise its text becomes the second
  // insert.
  if (failure.empty()) return write(Event::EmergencyStopDone, {std::string(command)});
  write(Event::EmergencyStopFailed, {std::string(command), std::string(failure)});
}

void Reporter::Reloaded(std::string_view askedBy, const std::vector<std::string>& changes, bool restarts) {
  std::string lines;
  for (const auto& line : changes) lines += (lines.empty() ? "" : "\n") + line;
  write(Event::Reload, {std::string(askedBy), restarts ? kRestarts : kGoesOn, lines});
}

void Reporter::Stopping() {
  std::lock_guard lock(mu);
  stopping = true;
}

void Reporter::Stopped(kr::StopCause how, std::optional<std::int64_t> stopExitCode) {
  {
    std::lock_guard lock(mu);
    // TakeAll also hands out counts whose span is still running.
    tellLeftOut(limit.TakeAll());
  }
  switch (how) {
    case kr::StopCause::Requested:
      return write(Event::StoppedOnRequest, {});
    case kr::StopCause::RestartLimit:
      return write(Event::StoppedAfterEmergencyStop, {str(kr::kRestartLimitExitCode)});
    case kr::StopCause::StopExitCode:
      return write(Event::StoppedByExitCode, {str(stopExitCode.value_or(0))});
  }
}

void Reporter::LogFailing(std::string_view why) { write(Event::LogFailing, {std::string(why)}); }

void Reporter::LogRecovered(std::int64_t lostLines, std::string_view why) {
  write(Event::LogRecovered, {str(lostLines), std::string(why)});
}
}  // namespace eventlog
