// The run loop's side of the health checks: made at start when a check is
// set, told of each launch and end, and asked whether it ended the run.
#include <string>

#include "internal/base/format.h"
#include "internal/kr/korvalen.h"
#include "internal/kr/stop_allowance.h"

namespace kr {
namespace {
constexpr const char* kMsgReadyStatus = "Проверка %s пройдена";
// A check command's lines, told apart from the child's own.
constexpr LineTags kCheckLineTags{"[CHECK] ", "[CHECK] "};
}  // namespace

void Model::startHealthChecks() {
  health = health::Monitor::New(
      config, {.logger = *logger,
               // The page opened at start already.
               .makeWriters = LineWritersFor(*combinedWriter, config.Application.OutputEncoding, kCheckLineTags).value,
               .environment = childEnvironment,
               .ready = [this](const std::string& name) {
                 notifyServiceManager("READY=1\n", base::Format(kMsgReadyStatus, {name}));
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
