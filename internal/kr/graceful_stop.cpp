#include "internal/kr/graceful_stop.h"

#include <string>
#include <utility>

#include "internal/base/format.h"

namespace kr {
namespace {
constexpr const char* kMsgAskedSignal =
    "⏳ Процессу (PID: %d) отправлен %s; ожидание его завершения не более %v (повторный Ctrl+C — немедленное завершение)";
constexpr const char* kMsgAskedCommand =
    "⏳ Запущена команда остановки %s %v для процесса (PID: %d); ожидание его завершения не более %v "
    "(повторный Ctrl+C — немедленное завершение)";
constexpr const char* kMsgRequestFailed = "⚠️  Не удалось попросить процесс (PID: %d) завершиться: %v; завершение немедленно";
constexpr const char* kMsgDeadline = "⌛ Процесс (PID: %d) не завершился за %v, принудительное завершение";
constexpr const char* kMsgKillNow = "Повторный сигнал остановки: процесс (PID: %d) завершается немедленно";
constexpr const char* kMsgStopCommandFailed = "⚠️  Команда остановки завершилась с ошибкой: %v";
constexpr const char* kChildPidVariable = "KORVALEN_CHILD_PID=";

std::string exitText(const CommandEnd& end) {
  if (end.exitStatus) return "exit status " + std::to_string(*end.exitStatus);
  return end.err.Text();
}
}  // namespace

GracefulStop::GracefulStop(Settings settings, Logger& logger, MakeLineWriters makeWriters)
    : settings(std::move(settings)), logger(logger), makeWriters(std::move(makeWriters)) {}

GracefulStop::~GracefulStop() { Finish(); }

void GracefulStop::Finish() {
  {
    std::lock_guard lock(mu);
    childEnded = true;
  }
  changed.notify_all();
  if (timer.joinable()) timer.join();
  if (stopCommandWaiter.joinable()) stopCommandWaiter.join();
}

void GracefulStop::Begin(Command& started) {
  const auto deadline = std::chrono::steady_clock::now() + settings.timeout;
  {
    std::lock_guard lock(mu);
    child = &started;
  }
  const std::int64_t pid = started.Pid();
  const std::string span = base::FormatSpan(settings.timeout);
  // The signal's notice goes out before the signal, so that it stands
  // before whatever the child says in reply.
  base::Error failed;
  if (settings.command.empty()) {
    logger.Printf(kMsgAskedSignal, {std::to_string(pid), settings.signal.name, span});
    failed = started.RequestStop(settings.signal.number);
  } else {
    // Said once it is launched: a command that cannot start was never asked.
    failed = askWithCommand(pid);
    if (!failed) {
      logger.Printf(kMsgAskedCommand,
                    {settings.command, base::FormatList(settings.args), std::to_string(pid), span});
    }
  }
  // A request that could not be made leaves nothing to wait for.
  if (failed) {
    logger.Printf(kMsgRequestFailed, {std::to_string(pid), failed.Text()});
    {
      std::lock_guard lock(mu);
      killed = true;
    }
    started.Kill();
    return;
  }
  timer = std::thread([this, deadline] { awaitDeadline(deadline); });
}

// Like the emergency stop command: our directory, console and environment,
// outside the child's tree; it learns the child's id from its environment.
// Its own tree is owned, so that a kill at the deadline also ends what it
// started (a shell's `sleep`), which would otherwise hold its output open.
base::Error GracefulStop::askWithCommand(std::int64_t pid) {
  const platform::LaunchRequest request{settings.command, settings.args, "", true, false, true,
                                        {kChildPidVariable + std::to_string(pid)}, settings.environment};
  stopCommandWriters = makeWriters();
  auto [command, launchErr] = Command::Start(request, *stopCommandWriters.out, *stopCommandWriters.err,
                                             stopCommandKill.get_token(), settings.streamGrace);
  if (launchErr) return launchErr;
  stopCommand = std::move(command);
  stopCommandWaiter = std::thread([this] { awaitStopCommand(); });
  return {};
}

void GracefulStop::KillNow() {
  Command* target = nullptr;
  {
    std::lock_guard lock(mu);
    if (child == nullptr || killed) return;
    killed = true;
    if (!childEnded) target = child;
  }
  changed.notify_all();
  stopCommandKill.request_stop();
  if (target == nullptr) return;
  logger.Printf(kMsgKillNow, {std::to_string(target->Pid())});
  target->Kill();
}

void GracefulStop::awaitDeadline(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu);
  if (!changed.wait_until(lock, deadline, [&] { return childEnded || killed; })) {
    Command* target = child;
    lock.unlock();
    logger.Printf(kMsgDeadline, {std::to_string(target->Pid()), base::FormatSpan(settings.timeout)});
    target->Kill();
    lock.lock();
  }
  // A stop command still running at the deadline has had its time too.
  if (stopCommand) changed.wait_until(lock, deadline, [&] { return stopCommandEnded || killed; });
  stopCommandKill.request_stop();
}

// Its failure changes nothing: the deadline stands either way.
void GracefulStop::awaitStopCommand() {
  const CommandEnd end = stopCommand->Wait();
  stopCommandWriters.Flush();
  if (end.exitStatus || end.err) logger.Printf(kMsgStopCommandFailed, {exitText(end)});
  {
    std::lock_guard lock(mu);
    stopCommandEnded = true;
  }
  changed.notify_all();
}
}  // namespace kr
