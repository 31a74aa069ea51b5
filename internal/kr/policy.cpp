// The restart policy and the emergency stop: what happens after a run ends.
#include <algorithm>
#include <optional>
#include <stop_token>
#include <string>

#include "internal/base/format.h"
#include "internal/kr/command.h"
#include "internal/kr/delay.h"
#include "internal/kr/korvalen.h"

namespace kr {
namespace {
constexpr const char* kMsgSoftRestart = "🔄 Код %d: ПРОГРАММНАЯ ПЕРЕЗАГРУЗКА (не считается как сбой)";
constexpr const char* kMsgStats = "📊 Статистика: жёстких перезапусков: %d/%d, программных: %d";
constexpr const char* kMsgRestartIn = "⏱️  Перезапуск через %v...";
constexpr const char* kMsgLimitExceeded = "⚠️  КРИТИЧЕСКАЯ ОШИБКА: Превышен лимит перезапусков (%d за %d сек)";
constexpr const char* kMsgNoEmergency = "⚠️  Команда аварийной остановки не настроена";
constexpr const char* kMsgEmergencyRun = "🛑 Выполнение аварийной остановки: %s %v";
constexpr const char* kMsgEmergencyFailed = "❌ ОШИБКА при выполнении аварийной остановки: %v";
constexpr const char* kMsgEmergencyDone = "✅ Аварийная остановка выполнена успешно";
constexpr const char* kMsgStopCode = "⏹️  Код %d завершает работу: перезапуска не будет";

std::string str(std::int64_t n) { return std::to_string(n); }

// "exit status N": decimal below 65,536, hexadecimal above, where Windows
// status codes such as 0xc0000005 are recognised at a glance.
std::string exitStatusText(std::uint32_t status) {
  if (status < 65536) return "exit status " + std::to_string(status);
  static const char kHex[] = "0123456789abcdef";
  std::string digits;
  for (; status != 0; status >>= 4) digits.insert(digits.begin(), kHex[status & 0xF]);
  return "exit status 0x" + digits;
}
}  // namespace

// Only an end the child chose: a death by signal, or a kill of ours (which
// always comes with a stop, handled before), never matches.
bool Model::endsSupervision(std::int64_t exitCode, const CommandEnd& end) const {
  if (end.bySignal || (exitCode != 0 && !end.exitStatus)) return false;
  const auto& codes = config.Restart.StopExitCodes;
  return std::find(codes.begin(), codes.end(), exitCode) != codes.end();
}

// The child said it must not run again: nothing is counted and no emergency
// stop runs; korvalen ends with the child's code.
void Model::stopOnExitCode(std::int64_t exitCode) {
  const std::string line = base::Format(kMsgStopCode, {str(exitCode)});
  logger->Println(line);
  notifyServiceManager("STOPPING=1\n", line);
  stopExitCode = exitCode;
  observers.Stopping();
  cancel();
}

// With max_delay set a wait may have grown to minutes, longer than a service
// manager or a console gives a stop: a stop then ends it at once. A restart
// asked for from outside always does: the next launch is that restart.
void Model::waitBeforeRestart(std::chrono::nanoseconds span, std::string_view reason) {
  observers.Waiting(std::chrono::system_clock::now() +
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(span),
                    reason);
  std::stop_source wait;
  auto endWait = [wait]() mutable { wait.request_stop(); };
  std::optional<std::stop_callback<decltype(endWait)>> followStop;
  if (config.Restart.MaxDelay > 0) followStop.emplace(ctx.get_token(), endWait);
  gate.BeginWait(wait);
  sleepUnlessStopped(span, wait.get_token());
  if (auto fresh = gate.End().config) applyConfig(*fresh);
}

void Model::handleRestart(std::int64_t exitCode, std::chrono::nanoseconds ran, bool unhealthy) {
  const auto& restart = config.Restart;
  if (!unhealthy && exitCode == restart.SoftRestartCode) {
    tracker.RecordRestart(exitCode);
    logger->Printf(kMsgSoftRestart, {str(exitCode)});
    observers.Restarting(RestartKind::Soft, windowUse());
    return;
  }
  const bool canRestart = unhealthy ? tracker.RecordHardRestart() : tracker.RecordRestart(exitCode);
  const auto stats = tracker.GetStats();
  logger->Printf(kMsgStats, {str(stats.hardRestarts), str(restart.MaxRestarts), str(stats.softRestarts)});
  if (canRestart) {
    observers.Restarting(unhealthy ? RestartKind::Health : RestartKind::Hard, windowUse());
    const auto delay = backoff->Next(ran);
    logger->Printf(kMsgRestartIn, {base::FormatSpan(delay)});
    waitBeforeRestart(delay, "restart_delay");
    return;
  }
  const std::string limit = base::Format(kMsgLimitExceeded, {str(restart.MaxRestarts), str(restart.Window)});
  logger->Println(limit);
  notifyServiceManager("STOPPING=1\n", limit);
  observers.RestartLimitReached(windowUse());
  observers.Stopping();
  restartLimitReached = true;
  executeEmergencyStop();
  cancel();
}

WindowUse Model::windowUse() {
  return {.hardRestarts = tracker.GetStats().hardRestarts, .limit = config.Restart.MaxRestarts};
}

void Model::executeEmergencyStop() {
  const auto& app = config.Application;
  if (app.EmergencyStopCommand.empty()) {
    logger->Println(kMsgNoEmergency);
    return;
  }
  logger->Printf(kMsgEmergencyRun, {app.EmergencyStopCommand, base::FormatList(app.EmergencyStopArgs)});
  // No context, no working directory, no launch attributes: it shares our
  // console and directory, and nothing kills it.
  const platform::LaunchRequest request{app.EmergencyStopCommand, app.EmergencyStopArgs, "", false, false, false,
                                        {}, childEnvironment};
  auto [command, launchErr] = Command::Start(request, *stdoutWriter, *stderrWriter, {}, std::nullopt);
  base::Error err = launchErr;
  if (!err) {
    const CommandEnd end = command->Wait();
    err = end.exitStatus ? base::Error(exitStatusText(*end.exitStatus)) : end.err;
  }
  // Its last line may lack a line feed; without a flush it would never be
  // written, since the supervisor stops right after.
  stdoutWriter->Flush();
  stderrWriter->Flush();
  if (err) {
    logger->Printf(kMsgEmergencyFailed, {err.Text()});
  } else {
    logger->Println(kMsgEmergencyDone);
  }
  observers.EmergencyStopDone(app.EmergencyStopCommand, err ? err.Text() : "");
}
}  // namespace kr
