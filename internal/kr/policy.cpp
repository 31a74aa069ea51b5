// The restart policy and the emergency stop: what happens after a run ends.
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

void Model::handleRestart(std::int64_t exitCode) {
  const auto& restart = config.Restart;
  if (exitCode == restart.SoftRestartCode) {
    tracker.RecordRestart(exitCode);
    logger->Printf(kMsgSoftRestart, {str(exitCode)});
    return;
  }
  const bool canRestart = tracker.RecordRestart(exitCode);
  const auto stats = tracker.GetStats();
  logger->Printf(kMsgStats, {str(stats.hardRestarts), str(restart.MaxRestarts), str(stats.softRestarts)});
  if (canRestart) {
    const auto delay = secondsToSpan(restart.Delay);
    logger->Printf(kMsgRestartIn, {base::FormatSpan(delay)});
    sleepFor(delay);
    return;
  }
  const std::string limit = base::Format(kMsgLimitExceeded, {str(restart.MaxRestarts), str(restart.Window)});
  logger->Println(limit);
  notifyServiceManager("STOPPING=1\n", limit);
  executeEmergencyStop();
  cancel();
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
  const platform::LaunchRequest request{app.EmergencyStopCommand, app.EmergencyStopArgs, "", false, false};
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
}
}  // namespace kr
