#include "internal/kr/korvalen.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "internal/base/format.h"
#include "internal/kr/banner.h"
#include "internal/kr/command.h"
#include "internal/kr/delay.h"
#include "internal/kr/exit_analysis.h"
#include "internal/kr/proc.h"
#include "internal/kr/state_folder.h"
#include "internal/kr/stop_allowance.h"
#include "internal/platform/variables.h"

namespace kr {
namespace {
constexpr const char* kMsgStopped = "=== Model остановлен ===";
constexpr const char* kMsgLaunch = ">>> Запуск процесса: %s %v";
constexpr const char* kMsgLaunchFailed = "ОШИБКА: Не удалось запустить процесс: %v";
constexpr const char* kMsgPid = "Процесс запущен с PID: %d";
constexpr const char* kMsgTreeNotOwned =
    "⚠️  Дерево процессов не взято под контроль, при остановке будет завершён только сам процесс: %v";
constexpr const char* kMsgTreeLeft =
    "⚠️  Процессы дерева (PID: %d) ещё работают спустя %v после его завершения; запуск продолжается без них";
constexpr const char* kMsgEndClean = "<<< Процесс (PID: %d) завершился успешно (код 0) после работы %v";
constexpr const char* kMsgEndStatus = "<<< Процесс (PID: %d) завершился с кодом %d после работы %v";
constexpr const char* kMsgEndError = "<<< ОШИБКА выполнения процесса (PID: %d): %v";
constexpr const char* kMsgRestartCancelled = "Получен сигнал остановки, перезапуск отменён";
constexpr const char* kMsgAnalysis = "    └─ Анализ кода: %s";
// In place of the code's analysis when korvalen itself ended the run: the
// code then tells only how the kill or the request came out.
constexpr const char* kMsgEndedByUs = "завершён korvalen: %s";
constexpr const char* kEndedForStop = "остановка";
constexpr const char* kEndedForRestart = "перезапуск";
constexpr const char* kEndedForHealth = "проверка здоровья";
constexpr const char* kMsgSignal = "Получен сигнал %v";
constexpr const char* kMsgShuttingDown = "Завершение работы korvalen...";
constexpr const char* kMsgReloading = "%v: перечитывание конфигурации...";
constexpr const char* kMsgOperatorRestart = "🔁 Перезапуск по команде оператора";
constexpr const char* kMsgScheduledRestart = "🕓 Плановый перезапуск (расписание: %s)";
constexpr const char* kMsgRequestsRefused = "⚠️  Запросы -restart и -reload к этой папке не принимаются: %v";
constexpr const char* kMsgNoFolderLock =
    "⚠️  Папку журнала не удалось заблокировать, второй korvalen в ней не будет замечен: %v";
constexpr const char* kMsgLogReopened = "⚠️  Файл korvalen.log был удалён или перемещён, начат новый";
constexpr const char* kMsgLogFailing =
    "⚠️  Запись в korvalen.log не удаётся, строки пока выводятся только на консоль: %v";
constexpr const char* kMsgLogRecovered = "⚠️  Запись в korvalen.log восстановлена, в нём пропущено строк: %d (причина: %v)";
constexpr const char* kMsgConsoleMissed =
    "⚠️  Консоль не принимала вывод, на ней пропущено строк: %d (все они есть в korvalen.log)";
constexpr const char* kMsgConsoleClosed = "⚠️  Консоль закрыта, вывод идёт только в korvalen.log";
constexpr const char* kMsgConsoleAndLogMissed =
    "⚠️  Консоль не принимала вывод, на консоли пропущено строк: %d, в korvalen.log пропущено: %d";

std::string str(std::int64_t n) { return std::to_string(n); }

// Without a folder held open (the supervisor's own tests): korvalen.log in
// the current directory, by its full path as at start.
std::string logFilePath() {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec || cwd.empty()) return "korvalen.log";
  const auto path = (cwd / "korvalen.log").u8string();
  return std::string(path.begin(), path.end());
}

}  // namespace

base::Result<std::unique_ptr<Model>> New(const configs::Config& config, LogFolder logFolder) {
  std::unique_ptr<Model> m(new Model());
  m->config = config;
  m->folderUnlocked = std::move(logFolder.unlocked);
  m->setAsideAtStart = std::move(logFolder.setAside);
  // The log is said to hold the dropped lines only when it took them all.
  m->console = std::make_unique<ConsoleQueue>(
      platform::Stdout(), kConsoleQueueBytes, [observers = &m->observers](std::int64_t lines, std::int64_t notInLog) {
        observers->ConsoleDropped(lines);
        if (notInLog == 0) return SupervisorLine(base::Format(kMsgConsoleMissed, {str(lines)}));
        return SupervisorLine(base::Format(kMsgConsoleAndLogMissed, {str(lines), str(notInLog)}));
      });
  const auto& logging = config.Logging;
  // What the log file tells of itself (the new file's first line, its
  // failures) is written under the log file's lock, where the supervisor log
  // cannot be used; the console shows it after the line that caused it, as
  // it always came: scripts wait for the banner's first line.
  Model* model = m.get();
  const auto showAfterBlock = [model](std::string_view line) { model->combinedWriter->ShowAfterBlock(line); };
  auto reopenNotice = [showAfterBlock] {
    std::string line = SupervisorLine(kMsgLogReopened);
    showAfterBlock(line);
    return line;
  };
  auto setAsideNotice = [showAfterBlock](const std::string& backup) {
    std::string line = SupervisorLine(SetAsideLine("korvalen.log", backup));
    showAfterBlock(line);
    return line;
  };
  std::shared_ptr<rotatinglog::FileSystem> files;
  if (logFolder.folder) files = std::make_shared<rotatinglog::FolderFiles>(logFolder.folder);
  m->logWriter = rotatinglog::New({.filename = logFolder.folder ? "korvalen.log" : logFilePath(),
                                   .maxSizeMB = logging.MaxSize,
                                   .maxBackups = logging.MaxBackups,
                                   .maxAgeDays = logging.MaxAge,
                                   .compress = logging.Compress,
                                   .localTime = true},
                                  {.files = std::move(files), .now = {}});
  m->logWriter->SetReopenNotice(reopenNotice);
  m->logWriter->SetSetAsideNotice(setAsideNotice);
  // A log that cannot be written is told on the console, which still has
  // every line; the log itself gets the count once it can be written again.
  m->logWriter->SetFaultNotices(
      {.failedLine =
           [observers = &m->observers](const base::Error& why) {
             observers->LogFailing(why.Text());
             return SupervisorLine(base::Format(kMsgLogFailing, {why.Text()}));
           },
       .recoveredLine =
           [observers = &m->observers](std::int64_t lines, const base::Error& why) {
             observers->LogRecovered(lines, why.Text());
             return SupervisorLine(base::Format(kMsgLogRecovered, {str(lines), why.Text()}));
           },
       .show = showAfterBlock});
  // A closed console is told in the log alone, where the lines still go.
  m->console->OnClosed({.closed = [log = m->logWriter.get()] { log->Write(SupervisorLine(kMsgConsoleClosed)); },
                        .dropped = [observers = &m->observers](std::int64_t lines) { observers->ConsoleDropped(lines); }});
  m->combinedWriter = std::make_unique<CombinedWriter>(*m->console, *m->logWriter);
  if (base::Error err = m->rebuildLineWriters()) return {nullptr, err};
  m->logger = std::make_unique<Logger>(*m->combinedWriter);
  m->tracker = restartTracker::New(config.Restart.MaxRestarts, secondsToSpan(config.Restart.Window),
                                   config.Restart.SoftRestartCode);
  m->backoff.emplace(secondsToSpan(config.Restart.Delay), secondsToSpan(config.Restart.MaxDelay),
                     secondsToSpan(config.Restart.Window));
  return {std::move(m), {}};
}

// The child's two line writers, for the configured code page; between runs
// only, once a reload has changed it.
base::Error Model::rebuildLineWriters() {
  auto [make, err] = LineWritersFor(*combinedWriter, config.Application.OutputEncoding);
  if (err) return err;
  makeLineWriters = std::move(make);
  LineWriters childWriters = makeLineWriters();
  stdoutWriter = std::move(childWriters.out);
  stderrWriter = std::move(childWriters.err);
  return {};
}

void Model::Start() {
  writeBanner();
  buildChildEnvironment();
  startHealthChecks();
  listenedConfig = config;
  scheduler = std::make_unique<control::Scheduler>([this](const std::string& entry) {
    restartOnRequest(RestartKind::Scheduled, base::Format(kMsgScheduledRestart, {entry}), true);
  });
  scheduler->SetEntries(config.Restart.Schedule);
  observers.Started();
  if (const auto interval = platform::WatchdogInterval()) watchdogPeriod = *interval / 2;
  platform::SubscribeSignalRequests([this](int number) { passSignalOn(number); });
  signals = std::make_unique<SignalQueue>(platform::SubscribeSignals());
  listener = std::jthread([this](std::stop_token stop) { listenForSignals(stop); });

  while (!ctx.stop_requested()) runProcess();
  logger->Println(kMsgStopped);
  // The last lines a closed console lost, told while every observer is there.
  if (const std::int64_t lost = console->StopCounting()) observers.ConsoleDropped(lost);
  const StopCause cause = restartLimitReached ? StopCause::RestartLimit
                          : stopExitCode      ? StopCause::StopExitCode
                                              : StopCause::Requested;
  observers.Stopped(cause, stopExitCode);
}

void Model::writeBanner() {
  // "%s": a line that ends in a line feed of its own gets no second one.
  for (const auto& line : BannerLines(config)) logger->Printf("%s", {line});
  if (folderUnlocked) logger->Printf(kMsgNoFolderLock, {folderUnlocked.Text()});
  for (const SetAsideFile& aside : setAsideAtStart) logger->Println(SetAsideLine(aside.name, aside.backup));
  if (requestsRefused) logger->Printf(kMsgRequestsRefused, {requestsRefused.Text()});
  for (const std::string& warning : config.Warnings) logger->Println(warning);
}

void Model::listenForSignals(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  const auto after = [](const std::optional<std::chrono::nanoseconds>& period) -> std::optional<Clock::time_point> {
    if (!period) return std::nullopt;
    return Clock::now() + *period;
  };
  std::optional<Clock::time_point> nextTick = after(tickPeriod);
  // The watchdog hears from this loop, which every stop request goes
  // through: stuck anywhere, it pings no more and the manager steps in.
  std::optional<Clock::time_point> nextPing = after(watchdogPeriod);
  for (;;) {
    std::optional<Clock::time_point> until = nextTick;
    if (nextPing && (!until || *nextPing < *until)) until = nextPing;
    const auto signal = signals->Pop(stop, until);
    if (!signal && stop.stop_requested()) return;
    if (nextPing && Clock::now() >= *nextPing) {
      platform::NotifyServiceManager("WATCHDOG=1");
      nextPing = after(watchdogPeriod);
    }
    if (!signal) {
      if (nextTick && Clock::now() >= *nextTick) {
        observers.Tick();
        nextTick = after(tickPeriod);
      }
      continue;
    }
    nextTick = after(tickPeriod);
    if (*signal == platform::Signal::Restart) {
      restartOnRequest(RestartKind::Operator, kMsgOperatorRestart, false);
      continue;
    }
    if (*signal == platform::Signal::Hangup) {
      const platform::ReloadAsker asker = platform::ReloadAskedBy();
      if (asker.signal) logger->Printf(kMsgSignal, {signalName(*signal)});
      logger->Printf(kMsgReloading, {asker.name});
      if (!ctx.stop_requested()) reloadConfig(asker.name);
      continue;
    }
    logger->Printf(kMsgSignal, {signalName(*signal)});
    // Told before the line, so that whoever sees the line finds us stopping.
    observers.Stopping();
    logger->Println(kMsgShuttingDown);
    if (ctx.stop_requested()) killNowIfStopping();
    platform::NotifyServiceManager("STOPPING=1");
    cancel();
  }
}

// A restart asked for while stopping is not done: the stop is under way.
bool Model::restartOnRequest(RestartKind kind, std::string_view line, bool onlyWhileRunning) {
  if (ctx.stop_requested()) return false;
  return gate.Restart(kind, onlyWhileRunning, [&] { logger->Println(line); });
}

// A stop asked for again while the child is given its time ends the wait.
void Model::killNowIfStopping() {
  std::lock_guard lock(stopMu);
  if (gracefulStop != nullptr) gracefulStop->KillNow();
}

// None when the child is to be killed at once on a stop.
std::optional<GracefulStop::Settings> Model::gracefulStopSettings() const {
  const auto& app = config.Application;
  if (app.StopTimeout <= 0) return std::nullopt;
  // The loader has checked the name.
  return GracefulStop::Settings{.timeout = secondsToSpan(app.StopTimeout),
                                .signal = platform::ParseStopSignal(app.StopSignal).value,
                                .command = app.StopCommand,
                                .args = app.StopArgs,
                                .streamGrace = kStreamGrace,
                                .environment = childEnvironment};
}

void Model::runProcess() {
  const auto started = std::chrono::steady_clock::now();
  // The run's own context: cancelled with the stop context, by a restart
  // asked for from outside, and in any case when this run returns.
  std::stop_source run;
  if (auto fresh = gate.BeginRun(run)) applyConfig(*fresh);
  // The loader has opened the page once already, so this does not fail.
  if (std::exchange(lineWritersStale, false)) (void)rebuildLineWriters();
  prepareHealthForLaunch();
  const auto& app = config.Application;
  logger->Printf(kMsgLaunch, {app.Command, base::FormatList(app.Args)});

  std::stop_callback followStop(ctx.get_token(), [&run] { run.request_stop(); });
  struct EndRun {
    std::stop_source& run;
    ~EndRun() { run.request_stop(); }
  } endRun{run};

  // Without a stop timeout nothing of this exists, and the watcher kills.
  std::optional<GracefulStop> graceful;
  Command::OnCancel onCancel;
  if (auto settings = gracefulStopSettings()) {
    graceful.emplace(std::move(*settings), *logger, makeLineWriters);
    onCancel = [&graceful](Command& child) { graceful->Begin(child); };
    std::lock_guard lock(stopMu);
    gracefulStop = &*graceful;
  }
  struct EndStop {
    Model& m;
    ~EndStop() {
      std::lock_guard lock(m.stopMu);
      m.gracefulStop = nullptr;
    }
  } endStop{*this};

  const LaunchAttributes attributes = getSysProcAttr();
  const platform::LaunchRequest request{app.Command, app.Args, app.WorkingDirectory,
                                        attributes.newProcessGroup, attributes.hideWindow, app.KillProcessTree,
                                        {}, childEnvironment};
  auto [command, launchErr] =
      Command::Start(request, *stdoutWriter, *stderrWriter, run.get_token(), kStreamGrace, std::move(onCancel));
  if (launchErr) {
    logger->Printf(kMsgLaunchFailed, {launchErr.Text()});
    notifyServiceManager("", base::Format(kMsgLaunchFailed, {launchErr.Text()}));
    observers.LaunchFailed(launchErr.Text());
    waitBeforeRestart(secondsToSpan(config.Restart.Delay), "launch_failed");
    return;
  }
  const std::int64_t pid = command->Pid();
  const RunningChild runningChild(*this, *command);
  const std::string launched = base::Format(kMsgPid, {str(pid)});
  logger->Println(launched);
  observers.Launched(pid, ++launches, std::chrono::system_clock::now());
  // Start-up ends with the first launch: what the banner, the checks' start
  // and the first run's setup touched goes back too.
  if (launches == 1) platform::ReleaseStartupMemory();
  // A service manager waiting for readiness learns of it with the first
  // child that runs, or with checks, once the child first answers one.
  const bool ready = readyAtLaunch() && !std::exchange(readyNotified, true);
  notifyServiceManager(ready ? "READY=1\n" : "", launched);
  if (const base::Error& why = command->TreeNotOwned()) logger->Printf(kMsgTreeNotOwned, {why.Text()});
  watchHealth(*command, run);

  const CommandEnd end = command->Wait();
  const std::optional<std::string> unhealthy = unwatchHealth();
  if (graceful) {
    // The stop command's output, too, belongs before the run's end.
    graceful->Finish();
    std::lock_guard lock(stopMu);
    gracefulStop = nullptr;
  }
  graceful.reset();
  stdoutWriter->Flush();
  stderrWriter->Flush();
  const auto ran = std::chrono::steady_clock::now() - started;
  const auto duration = base::FormatSpan(ran);
  if (end.treeLeft) logger->Printf(kMsgTreeLeft, {str(pid), base::FormatSpan(kStreamGrace)});

  std::int64_t exitCode = 0;
  std::string analysis;
  if (end.exitStatus) {
    exitCode = *end.exitStatus;
    logger->Printf(kMsgEndStatus, {str(pid), str(exitCode), duration});
    analysis = end.cancelled ? endedByUs(unhealthy.has_value()) : handleExitCode(exitCode);
  } else if (end.err) {
    exitCode = -1;
    logger->Printf(kMsgEndError, {str(pid), end.err.Text()});
  } else {
    logger->Printf(kMsgEndClean, {str(pid), duration});
  }
  const control::RunGate::Taken taken = gate.End();
  reportEnd(pid, end, analysis, ran, unhealthy ? std::optional(RestartKind::Health) : taken.restart);
  if (taken.config) applyConfig(*taken.config);
  if (ctx.stop_requested()) {
    logger->Println(kMsgRestartCancelled);
    return;
  }
  // Asked for from outside: at once, counted nowhere, the back-off as it was.
  if (taken.restart) return observers.Restarting(*taken.restart, windowUse());
  if (!unhealthy && endsSupervision(exitCode, end)) return stopOnExitCode(exitCode);
  handleRestart(exitCode, ran, unhealthy.has_value());
}

// Set once, at start, after start-up has settled our own environment: every
// launch, the tenth restart's as the first's, gets the same variables.
void Model::buildChildEnvironment() {
  if (config.Application.Environment.empty()) return;
  std::vector<std::string> variables = platform::OwnVariables();
  for (const auto& variable : config.Application.Environment) {
    platform::SetVariable(variables, variable.Name, variable.Value, platform::OwnVariableRules());
  }
  childEnvironment = std::make_shared<const std::vector<std::string>>(std::move(variables));
}

void Model::notifyServiceManager(std::string_view state, std::string_view status) {
  // A status is one line of the protocol: a second line would read as a key.
  platform::NotifyServiceManager(std::string(state) + "STATUS=" + std::string(status.substr(0, status.find('\n'))));
}

// Asked while the run's end is not yet handed over: a failed check, else a
// restart asked for, else the stop, since nothing else ends a run.
std::string Model::endedByUs(bool unhealthy) {
  const char* why = unhealthy ? kEndedForHealth : gate.RestartAsked() ? kEndedForRestart : kEndedForStop;
  std::string analysis = base::Format(kMsgEndedByUs, {why});
  logger->Printf(kMsgAnalysis, {analysis});
  return analysis;
}

std::string Model::handleExitCode(std::int64_t exitCode) {
  std::string analysis = describeExitCode(exitCode);
  logger->Printf(kMsgAnalysis, {analysis});
  return analysis;
}

void Model::reportEnd(std::int64_t pid, const CommandEnd& end, const std::string& analysis,
                      std::chrono::nanoseconds ran, std::optional<RestartKind> endedFor) {
  RunEnd report;
  report.pid = pid;
  if (end.exitStatus) {
    report.exitCode = *end.exitStatus;
  } else if (end.err) {
    report.error = end.err.Text();
  } else {
    report.exitCode = 0;
  }
  report.analysis = analysis;
  report.at = std::chrono::system_clock::now();
  report.ran = ran;
  report.endedFor = endedFor;
  observers.Ended(report);
}
}  // namespace kr
