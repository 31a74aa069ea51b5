// -signal: a signal passed on to the running application at the operator's
// request, by korvalen itself, so that it reaches the child korvalen runs
// and never a process that someone else named.
#include <optional>
#include <string>

#include "internal/base/format.h"
#include "internal/kr/command.h"
#include "internal/kr/korvalen.h"
#include "internal/platform/platform.h"

namespace kr {
namespace {
constexpr const char* kMsgSignalPassed = "📨 Сигнал %s передан приложению (PID: %d)";
constexpr const char* kMsgSignalNotPassed = "⚠️  Сигнал %s не передан приложению: %s";
constexpr const char* kMsgNoApplication = "приложение не запущено";
constexpr const char* kMsgUnknownSignal = "⚠️  Запрос передать приложению неизвестный сигнал %d не выполнен";
}  // namespace

void Model::passSignalOn(int number) {
  // Only the signals the requester may name; the number came from outside.
  const std::optional<platform::StopSignal> known = platform::RequestSignalNumbered(number);
  if (!known) {
    logger->Printf(kMsgUnknownSignal, {std::to_string(number)});
    return;
  }
  const platform::StopSignal& signal = *known;
  std::lock_guard lock(runningMu);
  if (running == nullptr) {
    logger->Printf(kMsgSignalNotPassed, {signal.name, kMsgNoApplication});
  } else if (base::Error err = running->RequestStop(signal.number)) {
    logger->Printf(kMsgSignalNotPassed, {signal.name, err.Text()});
  } else {
    logger->Printf(kMsgSignalPassed, {signal.name, std::to_string(running->Pid())});
  }
}
}  // namespace kr
