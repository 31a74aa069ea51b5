// The run loop's side of the health checks: made at start when a check is
// set, told of each launch and end, asked whether it ended the run, and
// made again by a reload for the child that runs.
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/kr/korvalen.h"
#include "internal/kr/stop_allowance.h"

namespace kr {
namespace {
constexpr const char* kMsgReadyStatus = "Проверка %s пройдена";
// A check command's lines, told apart from the child's own.
constexpr LineTags kCheckLineTags{"[CHECK] ", "[CHECK] "};

std::vector<CheckStanding> standings(const std::vector<health::CheckState>& states) {
  std::vector<CheckStanding> out;
  for (const auto& s : states) out.push_back({s.kind, s.target, s.healthy, s.consecutiveFailures, s.lastFailure, s.memoryBytes});
  return out;
}
}  // namespace

std::unique_ptr<health::Monitor> Model::newHealthChecks(const configs::Config& with) {
  return health::Monitor::New(
      with, {.logger = *logger,
             // The page opened at load already.
             .makeWriters = LineWritersFor(*combinedWriter, with.Application.OutputEncoding, kCheckLineTags).value,
             .environment = childEnvironment,
             .ready = [this](const std::string& name) {
               notifyServiceManager("READY=1\n", base::Format(kMsgReadyStatus, {name}));
             },
             .changed = [this](const std::vector<health::CheckState>& states) {
               observers.HealthChanged(standings(states));
             },
             .lineClock = &childLineClock});
}

void Model::startHealthChecks() {
  {
    std::lock_guard lock(healthMu);
    health = newHealthChecks(config);
  }
  prepareHealthForLaunch();
}

// Between runs, on the run loop: the checks that waited for a launch, and
// the child's writers noting their lines' times for a silence limit.
void Model::prepareHealthForLaunch() {
  std::lock_guard swap(healthSwapMu);
  if (healthAtLaunch) {
    auto fresh = newHealthChecks(*std::exchange(healthAtLaunch, std::nullopt));
    std::lock_guard lock(healthMu);
    health.swap(fresh);
  }
  std::atomic<std::int64_t>* clock = health ? health->LineClock() : nullptr;
  linesNoted = clock != nullptr;
  stdoutWriter->NoteLinesIn(clock);
  stderrWriter->NoteLinesIn(clock);
}

// On any thread. A running child is watched by the new checks at once, its
// start period and its silence counted from now; what the old ones had
// found against it stands. A silence limit the child's writers do not yet
// note lines for waits for the next launch: true then.
bool Model::replaceHealthChecks(const configs::Config& fresh) {
  std::lock_guard swap(healthSwapMu);
  configs::Config now = fresh;
  const bool waits = watchedChild && fresh.Health.Silence > 0 && !linesNoted;
  if (waits) {
    now.Health.Silence = 0;
    healthAtLaunch = fresh;
  } else {
    healthAtLaunch.reset();
  }
  auto replacement = newHealthChecks(now);
  if (health && watchedChild) {
    if (auto verdict = health->Unwatch()) carriedVerdict = std::move(verdict);
  }
  if (replacement && watchedChild && !carriedVerdict) {
    const WatchedChild& c = *watchedChild;
    replacement->Watch(c.pid, c.treeMemory, c.run, c.stopRun);
  }
  {
    std::lock_guard lock(healthMu);
    health.swap(replacement);
  }
  return waits;
}

bool Model::readyAtLaunch() const {
  std::lock_guard lock(healthMu);
  return !health || !health->DecidesReadiness();
}

void Model::watchHealth(Command& child, std::stop_source& run) {
  std::lock_guard swap(healthSwapMu);
  watchedChild = WatchedChild{child.Pid(), [&child] { return child.TreeMemory(); }, run.get_token(),
                              [&run] { run.request_stop(); }};
  if (health) health->Watch(watchedChild->pid, watchedChild->treeMemory, watchedChild->run, watchedChild->stopRun);
}

std::vector<health::CheckState> Model::HealthChecks() const {
  std::lock_guard lock(healthMu);
  return health ? health->Snapshot() : std::vector<health::CheckState>{};
}

std::optional<std::string> Model::unwatchHealth() {
  std::lock_guard swap(healthSwapMu);
  watchedChild.reset();
  std::optional<std::string> verdict = health ? health->Unwatch() : std::nullopt;
  if (auto carried = std::exchange(carriedVerdict, std::nullopt); !verdict) verdict = std::move(carried);
  return verdict;
}
}  // namespace kr
