// Reading the configuration again on a hang-up, and the run loop taking it.
#include <string>
#include <utility>
#include <string_view>

#include "internal/base/format.h"
#include "internal/control/config_changes.h"
#include "internal/kr/delay.h"
#include "internal/kr/korvalen.h"
#include "internal/platform/platform.h"

namespace kr {
namespace {
constexpr const char* kMsgReloadFailed = "⚠️  Конфигурация не перечитана, работа продолжается с прежней";
constexpr const char* kMsgUnchanged = "Конфигурация не изменилась";
constexpr const char* kMsgReloadRestart = "🔁 Перезапуск по новой конфигурации";
constexpr const char* kMsgAtNextLaunch = "; вступит в силу при следующем запуске";
// The one health key a running child can wait for: its writers note line
// times only from a launch with a silence limit on.
constexpr std::string_view kSilenceLine = "Изменено: health.silence ";

// The loader's error holds its faults one a line, under a heading.
void printEachLine(Logger& logger, std::string_view text) {
  while (!text.empty()) {
    const auto feed = text.find('\n');
    const std::string_view line = text.substr(0, feed);
    if (!line.empty()) logger.Println(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
}
}  // namespace

// On the signal listener's thread. What only the run loop touches waits in
// the gate for its next step; the schedule changes here.
void Model::reloadConfig(const std::string& askedBy) {
  if (!reloader) return;
  // Parsed with a start's stack: this thread's small one would give out
  // long before the reader's nesting limit.
  base::Result<configs::Config> loaded;
  base::Error err = platform::RunOnMainSizedStack([&] { loaded = reloader(); });
  if (!err) err = loaded.err;
  configs::Config& fresh = loaded.value;
  if (err) {
    printEachLine(*logger, err.Text());
    logger->Println(kMsgReloadFailed);
    return;
  }
  // Told as at a start: a key given twice, for one.
  for (const std::string& warning : fresh.Warnings) logger->Println(warning);
  const control::ConfigChanges changes = control::CompareConfigs(listenedConfig, fresh);
  if (changes.lines.empty()) {
    logger->Println(kMsgUnchanged);
    return;
  }
  const bool healthWaits = control::HealthChanged(listenedConfig, fresh) && replaceHealthChecks(fresh);
  for (const auto& line : changes.lines) {
    logger->Println(healthWaits && line.starts_with(kSilenceLine) ? line + kMsgAtNextLaunch : line);
  }
  // The metrics follow no run: they move at once.
  if (fresh.Logging.MetricsFile != listenedConfig.Logging.MetricsFile) {
    observers.MetricsFileChanged(fresh.Logging.MetricsFile);
  }
  listenedConfig = fresh;
  scheduler->SetEntries(fresh.Restart.Schedule);
  gate.Offer(std::move(fresh));
  if (changes.application) restartOnRequest(RestartKind::Reload, kMsgReloadRestart, false);
  observers.Reloaded(askedBy, changes.lines, changes.application);
}

// On the run loop's thread, between runs or after one: the restart window
// keeps its history, and the back-off starts afresh only when its own keys
// changed.
void Model::applyConfig(const configs::Config& fresh) {
  const configs::Config old = std::exchange(config, fresh);
  const bool environmentChanged = old.Application.Environment != fresh.Application.Environment;
  if (environmentChanged) {
    std::lock_guard swap(healthSwapMu);
    childEnvironment.reset();
    buildChildEnvironment();
  }
  // The ended run's command may still hold the writers: they are made again
  // right before the next launch.
  if (old.Application.OutputEncoding != fresh.Application.OutputEncoding) lineWritersStale = true;
  const auto& restart = fresh.Restart;
  tracker.SetLimits(restart.MaxRestarts, secondsToSpan(restart.Window), restart.SoftRestartCode);
  if (old.Restart.Delay != restart.Delay || old.Restart.MaxDelay != restart.MaxDelay ||
      old.Restart.Window != restart.Window) {
    backoff.emplace(secondsToSpan(restart.Delay), secondsToSpan(restart.MaxDelay), secondsToSpan(restart.Window));
  }
  // The reload made the checks again already; a check command also takes
  // the child's new variables.
  if (environmentChanged && !fresh.Health.Command.empty()) replaceHealthChecks(fresh);
  const auto& logging = fresh.Logging;
  logWriter->SetLimits(logging.MaxSize, {logging.MaxBackups, logging.MaxAge, logging.Compress});
}
}  // namespace kr
