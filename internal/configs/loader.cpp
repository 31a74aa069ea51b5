#include "internal/configs/loader.h"

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/configs/config.h"
#include "internal/configs/convert.h"
#include "internal/configs/health_keys.h"
#include "internal/configs/metrics_key.h"
#include "internal/configs/text_decoding.h"
#include "internal/configs/tree.h"
#include "internal/configs/unknown_keys.h"
#include "internal/configs/yaml_reader.h"
#include "internal/platform/platform.h"

namespace configs {
namespace {
constexpr const char* kMsgReadFailed = "ошибка чтения конфига";
constexpr const char* kMsgParseFailed = "ошибка парсинга конфига";
constexpr const char* kMsgNotFound = "Config File %q Not Found in %q";
constexpr const char* kMsgWhileParsing = "While parsing config: %s";
constexpr const char* kMsgDecodeFailed = "decoding failed due to the following error(s):\n\n%s";
constexpr const char* kMsgMaxDelayBelowDelay = "'restart.max_delay' %s is below restart.delay %s";
constexpr const char* kMsgStopCodeIsSoft =
    "'restart.stop_exit_codes[%s]' %s is restart.soft_restart_code: the code cannot both restart and stop";
constexpr const char* kMsgKeyTwice = "⚠️  Ключ %s задан дважды; действует последний";
constexpr const char* kMsgNoCommand = "application.command не указан в конфигурации";

// The name looked for when no path is given, and where: nowhere.
constexpr const char* kDefaultName = "config";

constexpr std::int64_t kDefaultDelay = 5;
constexpr std::int64_t kDefaultMaxRestarts = 10;
constexpr std::int64_t kDefaultWindow = 60;
constexpr std::int64_t kDefaultSoftRestartCode = 10;
constexpr std::int64_t kDefaultMaxSize = 4;
constexpr std::int64_t kDefaultMaxBackups = 5;
constexpr std::int64_t kDefaultMaxAge = 30;
constexpr const char* kDefaultOutputEncoding = "utf-8";
// Far beyond any real configuration; a path that names something endless
// (a device, a file that keeps growing) ends here instead of in memory.
constexpr std::int64_t kMaxConfigBytes = 1024 * 1024;

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Zero means "not set", so a configured 0 also takes the default.
void orDefault(std::int64_t& field, std::int64_t fallback) {
  if (field == 0) field = fallback;
}

void applyDefaults(Config& config) {
  if (config.Application.OutputEncoding.empty()) config.Application.OutputEncoding = kDefaultOutputEncoding;
  orDefault(config.Restart.Delay, kDefaultDelay);
  orDefault(config.Restart.MaxRestarts, kDefaultMaxRestarts);
  orDefault(config.Restart.Window, kDefaultWindow);
  orDefault(config.Restart.SoftRestartCode, kDefaultSoftRestartCode);
  orDefault(config.Logging.MaxSize, kDefaultMaxSize);
  orDefault(config.Logging.MaxBackups, kDefaultMaxBackups);
  orDefault(config.Logging.MaxAge, kDefaultMaxAge);
  applyHealthDefaults(config);
}

// Checks between keys, made against the values the defaults will give.
void checkRestartKeys(const Config& config, std::vector<std::string>& faults) {
  const auto& restart = config.Restart;
  const std::int64_t delay = restart.Delay == 0 ? kDefaultDelay : restart.Delay;
  if (restart.MaxDelay > 0 && restart.MaxDelay < delay) {
    faults.push_back(base::Format(kMsgMaxDelayBelowDelay, {std::to_string(restart.MaxDelay), std::to_string(delay)}));
  }
  const std::int64_t softCode = restart.SoftRestartCode == 0 ? kDefaultSoftRestartCode : restart.SoftRestartCode;
  for (std::size_t i = 0; i < restart.StopExitCodes.size(); ++i) {
    if (restart.StopExitCodes[i] != softCode) continue;
    faults.push_back(base::Format(kMsgStopCodeIsSoft, {std::to_string(i), std::to_string(softCode)}));
  }
}

base::Error parseFault(const base::Error& err) {
  return base::Error(base::Format(kMsgWhileParsing, {err.Text()})).Wrap(kMsgReadFailed);
}
}  // namespace

base::Result<Config> loadConfigFromBytes(std::string_view bytes) {
  auto [text, decodeErr] = decodeDocument(bytes);
  if (decodeErr) return {{}, parseFault(decodeErr)};
  auto [document, parseErr] = readDocument(text);
  if (parseErr) return {{}, parseFault(parseErr)};

  std::vector<std::string> repeated;
  const auto environment = takeEnvironment(document, repeated);
  lowerKeys(document, repeated);
  Config config;
  const Value sections = regroup(document);
  std::vector<std::string> known;
  auto faults = decodeConfig(sections, environment ? &*environment : nullptr, config, &known);
  checkRestartKeys(config, faults);
  checkHealthKeys(config, faults);
  if (!faults.empty()) {
    return {{}, base::Error(base::Format(kMsgDecodeFailed, {joinLines(faults)})).Wrap(kMsgParseFailed)};
  }
  if (config.Application.Command.empty()) return {{}, base::Error(kMsgNoCommand)};
  applyDefaults(config);
  for (const std::string& key : repeated) config.Warnings.push_back(base::Format(kMsgKeyTwice, {base::EscapeUnprintable(key)}));
  for (std::string& line : unknownKeyWarnings(sections, known)) config.Warnings.push_back(std::move(line));
  // Taken against korvalen's folder, which is where a start runs.
  if (!config.Logging.MetricsFile.empty()) config.Logging.MetricsFile = platform::AbsolutePath(config.Logging.MetricsFile);
  return {std::move(config), {}};
}

base::Result<Config> LoadConfig(const std::string& configPath) {
  // No path names no file: nothing is searched for, not even in the
  // current directory.
  if (configPath.empty()) {
    return {{}, base::Error(base::Format(kMsgNotFound, {kDefaultName, base::FormatList({})})).Wrap(kMsgReadFailed)};
  }
  auto [bytes, err] = platform::ReadWholeFile(configPath, kMaxConfigBytes);
  if (err) return {{}, err.Wrap(kMsgReadFailed)};
  auto loaded = loadConfigFromBytes(bytes);
  if (loaded.err) return loaded;
  // Against the disk as it is now, which the bytes alone cannot tell.
  if (const std::string fault = checkMetricsFile(loaded.value, configPath, "."); !fault.empty()) {
    return {{}, base::Error(base::Format(kMsgDecodeFailed, {fault})).Wrap(kMsgParseFailed)};
  }
  return loaded;
}
}  // namespace configs
