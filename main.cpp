// korvalen: keeps one configured application running. Wiring only; this is
// the one place where an error ends the process.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "build_info.h"

#include "internal/base/format.h"
#include "internal/configs/config.h"
#include "internal/configs/options.h"
#include "internal/control/request.h"
#include "internal/control/stopping_note.h"
#include "internal/eventlog/reporter.h"
#include "internal/kr/banner.h"
#include "internal/kr/korvalen.h"
#include "internal/kr/log_folder.h"
#include "internal/kr/logger.h"
#include "internal/kr/run_check.h"
#include "internal/kr/state_folder.h"
#include "internal/kr/stop_allowance.h"
#include "internal/platform/folder.h"
#include "internal/platform/platform.h"
#include "internal/platform/service.h"
#include "internal/rotatinglog/model.h"
#include "internal/state/recorded_config.h"
#include "internal/state/recorder.h"
#include "internal/state/status.h"

namespace {
constexpr const char* kMsgConfigFailed = "Не удалось загрузить конфигурацию: %v";
constexpr const char* kMsgNewFailed = "Не удалось создать kr: %v";
constexpr const char* kMsgInstalled = "Служба %s установлена: %s\n";
constexpr const char* kMsgInstallFailed = "Не удалось установить службу %s: %v";
constexpr const char* kMsgRightsUnread = "Не удалось проверить права на файлы службы: %v";
constexpr const char* kMsgUninstalled = "Служба %s удалена\n";
constexpr const char* kMsgUninstallFailed = "Не удалось удалить службу %s: %v";

// The service's failure code for a start that failed, as the service manager
// records it.
constexpr std::uint32_t kServiceStartFailed = 2;

constexpr const char* kMsgAlreadyRunning = "korvalen уже запущен в этой папке (PID: %v), второй не запускается";
constexpr const char* kMsgLinkInPlace = "Не удалось открыть файл в папке журнала: %v";
constexpr const char* kMsgFolderFailed = "Не удалось открыть папку журнала: %v";
// Beside korvalen.log, which lies in the current directory.
constexpr const char* kLockFile = "korvalen.lock";
constexpr const char* kLogFile = "korvalen.log";
constexpr const char* kStateFile = "korvalen.state";
constexpr const char* kMsgCheckPassed = "Конфигурация в порядке";
constexpr const char* kMsgChecking = "Проверка конфигурации: %s";
constexpr const char* kMsgVersion = "korvalen %s\nКоммит: %s\nДата сборки: %s\n";
// A collector's file age shows a korvalen that no longer writes.
constexpr std::chrono::minutes kMetricsRewrite{1};

// Standard error only: the supervisor log and its file do not exist yet.
[[noreturn]] void die(const char* format, std::initializer_list<std::string_view> args) {
  platform::Stderr().Write(kr::FatalLine(base::Format(format, args)));
  std::exit(1);
}

// A link in place of the lock or the log would have korvalen, often root,
// write where someone else chose: the start is refused. The opens refuse
// links as well, so one planted later is never followed either.
base::Error plantedLink(platform::Folder& folder) {
  for (const char* path : {kLockFile, kLogFile}) {
    auto [info, err] = folder.Stat(path);
    if (!err && info && info->isLink) return platform::LinkInPlaceError(path);
  }
  return {};
}

// What the state file starts with; the rest comes from the run loop.
state::Snapshot firstSnapshot(const configs::Options& options, const configs::Config& config) {
  state::Snapshot snapshot;
  snapshot.pid = platform::OwnPid();
  snapshot.version = KORVALEN_VERSION;
  snapshot.startedAt = std::chrono::system_clock::now();
  snapshot.config = platform::AbsolutePath(options.configPath);
  snapshot.service = options.serviceName;
  snapshot.folder = platform::AbsolutePath(".");
  snapshot.window.limit = config.Restart.MaxRestarts;
  return snapshot;
}

// Keeps the state file (and the metrics, if asked for) for the supervisor
// it is told of. Made before the supervisor, so that it outlives it: the
// signal listener may still call it while the supervisor goes.
class StateKeeper {
 public:
  StateKeeper(const configs::Options& options, const configs::Config& config,
              std::shared_ptr<platform::Folder> folder)
      : recorder(firstSnapshot(options, config),
                 {.folder = kr::ClearingPlantedFiles(std::move(folder)), .state = kStateFile, .metrics = config.Logging.MetricsFile},
                 [this](const std::string& line) {
                   if (model != nullptr) model->Notice(line);
                 }),
        rewriteMetrics(!config.Logging.MetricsFile.empty()) {}

  // Before Start.
  void Watch(kr::Model& supervisor) {
    model = &supervisor;
    recorder.ReadHealthFrom([&supervisor] {
      std::vector<state::Snapshot::Check> checks;
      for (const auto& check : supervisor.HealthChecks()) {
        checks.push_back({check.kind, check.target, check.healthy, check.consecutiveFailures, check.lastFailure,
                          check.memoryBytes});
      }
      return checks;
    });
    supervisor.Observe(recorder);
    if (rewriteMetrics) supervisor.TickEvery(kMetricsRewrite);
  }

 private:
  kr::Model* model = nullptr;
  state::Recorder recorder;
  const bool rewriteMetrics;
};

// What would stop a start of the loaded `config`, one error line each on
// standard error; true when there is any.
bool blocked(const configs::Config& config) {
  const std::vector<std::string> blockers = kr::RunBlockers(config);
  for (const auto& line : blockers) platform::Stderr().Write(kr::FatalLine(line));
  return !blockers.empty();
}

// -check: everything a start does up to the banner, the lookups its launch
// makes, and nothing after it.
int check(const configs::Options& options) {
  auto [config, configErr] = configs::LoadConfig(options.configPath);
  if (configErr) die(kMsgConfigFailed, {configErr.Text()});
  kr::Logger out(platform::Stdout());
  out.Printf(kMsgChecking, {platform::AbsolutePath(options.configPath)});
  for (const auto& line : kr::SettingsLines(config)) out.Printf("%s", {line});
  for (const auto& line : config.Warnings) out.Println(line);
  if (blocked(config)) return 1;
  out.Println(kMsgCheckPassed);
  return 0;
}

std::string inFolder(const std::string& folder, const char* name) {
  const auto path = (std::filesystem::u8path(folder) / name).u8string();
  return {path.begin(), path.end()};
}

// -reload: the file the korvalen of the folder reads is checked first, as
// -check does, so that a file it would refuse is refused here, and told.
// Without -config that is the file it was started with, as its state file
// says. Its relative paths are taken from that korvalen's folder.
int reload(const configs::Options& options) {
  std::string path = platform::AbsolutePath(options.configPath);
  if (!options.configGiven) {
    path = state::RecordedConfig(options.dir).value_or(platform::AbsolutePath(inFolder(options.dir, "config.yaml")));
  }
  std::error_code ec;
  std::filesystem::current_path(std::filesystem::u8path(options.dir), ec);
  const std::string folder = ec ? options.dir : ".";
  // With nobody there to ask, the request says so rather than the file.
  auto [holder, holderErr] = platform::FindLockHolder(inFolder(folder, kLockFile));
  if (!holderErr && holder && !holder->stopping) {
    auto [config, configErr] = configs::LoadConfig(path);
    if (configErr) die(kMsgConfigFailed, {configErr.Text()});
    if (blocked(config)) return 1;
  }
  return control::SendRequest(platform::Request::Reload, folder, kLockFile, platform::Stdout(), platform::Stderr());
}

int status(const configs::Options& options) {
  const state::StatusAnswer answer = state::QueryStatus(options.dir, options.json);
  if (!answer.out.empty()) platform::Stdout().Write(answer.out);
  if (!answer.err.empty()) platform::Stderr().Write(answer.err);
  return answer.exitCode;
}

int supervise(const configs::Options& options) {
  auto [config, configErr] = configs::LoadConfig(options.configPath);
  if (configErr) die(kMsgConfigFailed, {configErr.Text()});
  // The log's folder, the current directory, is held from here on: a link
  // or folder put in its place later takes none of its files.
  auto [folder, folderErr] = platform::OpenFolder("");
  if (folderErr) die(kMsgFolderFailed, {folderErr.Text()});
  if (base::Error err = plantedLink(*folder)) die(kMsgLinkInPlace, {err.Text()});
  // One korvalen per log folder: two would run two children and rotate one
  // log under each other. Held until the process ends, however it ends.
  const kr::FolderLocking folderLock = kr::LockLogFolder(folder, kLockFile, {kStateFile});
  if (folderLock.attempt.heldBy) die(kMsgAlreadyRunning, {std::to_string(*folderLock.attempt.heldBy)});
  StateKeeper keeper(options, config, folder);
  auto [model, newErr] = kr::New(config, {folder, folderLock.attempt.err, folderLock.setAside});
  if (newErr) die(kMsgNewFailed, {newErr.Text()});
  keeper.Watch(*model);
  model->SetReloader([path = options.configPath] { return configs::LoadConfig(path); });
  // Where the events were someone else's, -restart and -reload learn from
  // the lock that we do not listen.
  if (base::Error err = platform::ListenForRequests()) {
    model->SetRequestsRefused(err);
    if (folderLock.attempt.held) folderLock.attempt.held->AddNote("no-events");
  }
  control::StoppingNote stoppingNote(folderLock.attempt.held.get());
  model->Observe(stoppingNote);
  platform::ReleaseStartupMemory();
  model->Start();
  // A code from restart.stop_exit_codes passes on to whoever started us; on
  // POSIX the system keeps its low 8 bits, which is all such a code has.
  if (const auto code = model->StopExitCode()) return static_cast<int>(static_cast<std::uint32_t>(*code));
  return model->RestartLimitReached() ? static_cast<int>(kr::kRestartLimitExitCode) : 0;
}

int install(const configs::Options& options) {
  // A configuration that cannot be loaded would only fail at every boot.
  auto [config, configErr] = configs::LoadConfig(options.configPath);
  if (configErr) die(kMsgConfigFailed, {configErr.Text()});
  const platform::ServiceInstall request{options.serviceName, options.configPath, options.account,
                                         options.managedAccount, options.start, config.Application.Command,
                                         config.Application.Args};
  auto [account, accountErr] = platform::ServiceAccountSid(request);
  if (accountErr) die(kMsgInstallFailed, {options.serviceName, accountErr.Text()});
  // Whoever may change these files could run anything as the service.
  auto [exposures, rightsErr] = platform::ServiceFileExposures(options.configPath, false, account);
  if (rightsErr) die(kMsgRightsUnread, {rightsErr.Text()});
  if (!exposures.empty()) {
    for (const auto& line : exposures) platform::Stderr().Write(kr::FatalLine(line));
    return 1;
  }
  auto [installed, err] = platform::InstallService(request);
  if (err) die(kMsgInstallFailed, {options.serviceName, err.Text()});
  for (const auto& line : installed.skipped) platform::Stderr().Write(line + "\n");
  for (const auto& line : installed.grants) platform::Stdout().Write(line + "\n");
  platform::Stdout().Write(base::Format(kMsgInstalled, {options.serviceName, installed.commandLine}));
  return 0;
}

int uninstall(const configs::Options& options) {
  if (base::Error err = platform::UninstallService(options.serviceName)) {
    die(kMsgUninstallFailed, {options.serviceName, err.Text()});
  }
  platform::Stdout().Write(base::Format(kMsgUninstalled, {options.serviceName}));
  return 0;
}

// A service has no standard error anyone reads: a start-up failure goes to
// the log beside the configuration (the current directory by now), and the
// failure code tells the rest when even that cannot be written.
std::uint32_t startRefused(const std::vector<std::string>& reasons) {
  auto log = rotatinglog::New({});
  for (const auto& reason : reasons) {
    const std::string line = kr::FatalLine(reason);
    log->Write(line);
    platform::Stderr().Write(line);
  }
  return kServiceStartFailed;
}

std::uint32_t startFailed(const char* format, const base::Error& err) {
  return startRefused({base::Format(format, {err.Text()})});
}

// A reload checks what a start checks: the files' rights first, then the
// configuration; a fault comes back one a line.
base::Result<configs::Config> reloadAsService(const configs::Options& options) {
  auto [exposures, rightsErr] = platform::ServiceFileExposures(options.configPath, true);
  if (rightsErr) return {{}, base::Error(base::Format(kMsgRightsUnread, {rightsErr.Text()}))};
  if (!exposures.empty()) {
    std::string lines;
    for (const auto& line : exposures) lines += (lines.empty() ? "" : "\n") + line;
    return {{}, base::Error(lines)};
  }
  auto loaded = configs::LoadConfig(options.configPath);
  if (!loaded.err) platform::SetServiceStopAllowance(kr::StopAllowance(loaded.value));
  return loaded;
}

std::uint32_t superviseAsService(const configs::Options& options) {
  // What administrators and monitoring read; the log file has it all too.
  const auto eventLog = platform::OpenEventWriter(options.serviceName);
  eventlog::Reporter events(*eventLog, KORVALEN_VERSION, options.configPath);
  // The rights may have changed since -install; nothing is read before this.
  auto [exposures, rightsErr] = platform::ServiceFileExposures(options.configPath, true);
  if (rightsErr) {
    events.RightsUnread(rightsErr.Text());
    return startFailed(kMsgRightsUnread, rightsErr);
  }
  if (!exposures.empty()) {
    events.RightsRefused(exposures);
    return startRefused(exposures);
  }
  auto [config, configErr] = configs::LoadConfig(options.configPath);
  if (configErr) {
    events.ConfigRefused(configErr.Text());
    return startFailed(kMsgConfigFailed, configErr);
  }
  auto [folder, folderErr] = platform::OpenFolder("");
  if (folderErr) return startFailed(kMsgFolderFailed, folderErr);
  if (base::Error err = plantedLink(*folder)) return startFailed(kMsgLinkInPlace, err);
  // Two services pointed at one folder: the second fails to start. Its line
  // goes to stderr only, since the log is the first one's.
  const kr::FolderLocking folderLock = kr::LockLogFolder(folder, kLockFile, {kStateFile});
  if (folderLock.attempt.heldBy) {
    platform::Stderr().Write(
        kr::FatalLine(base::Format(kMsgAlreadyRunning, {std::to_string(*folderLock.attempt.heldBy)})));
    return kServiceStartFailed;
  }
  platform::SetServiceStopAllowance(kr::StopAllowance(config));
  // -restart and -reload find the service by this note, and ask it through
  // the service manager.
  if (folderLock.attempt.held) folderLock.attempt.held->AddNote("service " + options.serviceName);
  StateKeeper keeper(options, config, folder);
  auto [model, newErr] = kr::New(config, {folder, folderLock.attempt.err, folderLock.setAside});
  if (newErr) return startFailed(kMsgNewFailed, newErr);
  keeper.Watch(*model);
  model->SetReloader([&options] { return reloadAsService(options); });
  control::StoppingNote stoppingNote(folderLock.attempt.held.get());
  model->Observe(stoppingNote);
  events.SetSoftRestartCode(config.Restart.SoftRestartCode);
  model->Observe(events);
  events.StartTimer();
  platform::ReleaseStartupMemory();
  model->Start();
  // The child's own code, so the system's recovery actions can tell it apart.
  if (const auto code = model->StopExitCode()) return static_cast<std::uint32_t>(*code);
  return model->RestartLimitReached() ? kr::kRestartLimitExitCode : 0;
}

int runService(const configs::Options& options) {
  const base::Error err =
      platform::RunService(options.serviceName, options.configPath, [&] { return superviseAsService(options); });
  if (err) die("%v", {err.Text()});
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  platform::Init();
  platform::IgnoreUnusedSignals();
  const auto parsed = configs::ParseOptions(platform::Arguments(argc, argv), platform::ServicesSupported());
  if (parsed.exitCode) {
    platform::Stderr().Write(parsed.stderrText);
    return *parsed.exitCode;
  }
  switch (parsed.options.mode) {
    case configs::Mode::Install:
      return install(parsed.options);
    case configs::Mode::Uninstall:
      return uninstall(parsed.options);
    case configs::Mode::Service:
      return runService(parsed.options);
    case configs::Mode::Status:
      return status(parsed.options);
    case configs::Mode::Check:
      return check(parsed.options);
    case configs::Mode::Version:
      platform::Stdout().Write(base::Format(kMsgVersion, {KORVALEN_VERSION, KORVALEN_COMMIT, KORVALEN_BUILD_DATE}));
      return 0;
    case configs::Mode::Restart:
      return control::SendRequest(platform::Request::Restart, parsed.options.dir, kLockFile, platform::Stdout(),
                                  platform::Stderr());
    case configs::Mode::Reload:
      return reload(parsed.options);
    case configs::Mode::Signal:
      return control::SendSignal(parsed.options.signalName, parsed.options.dir, kLockFile, platform::Stdout(),
                                 platform::Stderr());
    case configs::Mode::Run:
      break;
  }
  return supervise(parsed.options);
}
