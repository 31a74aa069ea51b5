// The run loop's side of the health checks: made at start when a check is
// set, told of each launch and end, and asked whether it ended the run.
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/kr/korvalen.h"
#include "internal/kr/stop_allowance.h"

namespace kr {
namespace {
constexpr const char* kMsgReadyStatus = "Проверка %s пройдена";

std::vector<CheckStanding> standings(const std::vector<health::CheckState>& states) {
  std::vector<CheckStanding> out;
  for (const auto& s : states) out.push_back({s.kind, s.target, s.healthy, s.consecutiveFailures, s.lastFailure, s.memoryBytes});
  return out;
}
}  // namespace

void Model::startHealthChecks() {
  health = health::Monitor::New(
      config, {.logger = *logger,
               .makeWriters = makeLineWriters,
               .environment = childEnvironment,
               .streamGrace = kStreamGrace,
               .ready = [this](const std::string& name) {
                 notifyServiceManager("READY=1\n", base::Format(kMsgReadyStatus, {name}));
               },
               .changed = [this](const std::vector<health::CheckState>& states) {
                 observers.HealthChanged(standings(states));
               }});
  if (!health) return;
  stdoutWriter->NoteLinesIn(health->LineClock());
  stderrWriter->NoteLinesIn(health->LineClock());
}

bool Model::readyAtLaunch() const { return !health || !health->DecidesReadiness(); }

void Model::watchHealth(Command& child, std::stop_source& run) {
  if (!health) return;
  health->Watch(child.Pid(), [&child] { return child.TreeMemory(); }, run.get_token(), [&run] { run.request_stop(); });
}

// Between runs only: no check is under way and the child's writers are idle.
void Model::reconfigureHealthChecks() {
  stdoutWriter->NoteLinesIn(nullptr);
  stderrWriter->NoteLinesIn(nullptr);
  std::lock_guard lock(healthMu);
  health.reset();
  startHealthChecks();
}

std::vector<health::CheckState> Model::HealthChecks() const {
  std::lock_guard lock(healthMu);
  return health ? health->Snapshot() : std::vector<health::CheckState>{};
}

std::optional<std::string> Model::unwatchHealth() { return health ? health->Unwatch() : std::nullopt; }
}  // namespace kr
