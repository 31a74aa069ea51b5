/*
 * Turns the configuration into the lines that open the supervisor log. SettingsLines formats one
 * line per setting: first those that are always shown, then the optional ones that are set, with
 * the health checks' lines just before the metrics file. BannerLines puts the start message in
 * front of the same list, so a setting added to SettingsLines appears in both.
 */
#include "internal/kr/banner.h"

#include <cstdint>

#include "internal/base/format.h"
#include "internal/health/monitor.h"

namespace kr {
namespace {
constexpr const char* kMsgStarted = "=== Model запущен ===";
constexpr const char* kMsgCommand = "Команда: %s";
constexpr const char* kMsgArgs = "Аргументы: %v";
constexpr const char* kMsgWorkDir = "Рабочая директория: %s";
constexpr const char* kMsgDelay = "Задержка перезапуска: %d сек";
constexpr const char* kMsgSoftCode = "Код программного перезапуска: %d";
constexpr const char* kMsgLimit = "Лимит перезапусков: %d за %d сек";
constexpr const char* kMsgEmergencyCommand = "Команда аварийной остановки: %s %v";
constexpr const char* kMsgStopTimeout = "Время на остановку: %d сек";
constexpr const char* kMsgStopSignal = "Сигнал остановки: %s";
constexpr const char* kMsgStopCommand = "Команда остановки: %s %v";
constexpr const char* kMsgMaxDelay = "Наибольшая задержка перезапуска: %d сек";
constexpr const char* kMsgStopCodes = "Коды завершения без перезапуска: %v";
constexpr const char* kMsgEnvironment = "Окружение: %s";
constexpr const char* kRemovedVariable = " (удалена)";
constexpr const char* kMsgSchedule = "Плановый перезапуск: %v";
constexpr const char* kMsgMetricsFile = "Файл метрик: %s";

// The formatter takes its arguments as text, so numbers pass through here even for %d.
std::string str(std::int64_t n) { return std::to_string(n); }
}  // namespace

// The optional keys have lines only when set, so a configuration without
// them shows the banner it always had.
std::vector<std::string> BannerLines(const configs::Config& config) {
  std::vector<std::string> lines{kMsgStarted};
  // The returned vector lives until the loop ends, so its strings can be moved out instead of
  // copied.
  for (auto& line : SettingsLines(config)) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> SettingsLines(const configs::Config& config) {
  const auto& app = config.Application;
  const auto& restart = config.Restart;
  std::vector<std::string> lines;
  // The arguments are views, often of temporaries such as str(...) that die at the end of the
  // calling statement. The line must therefore be formatted here and now; keeping the views for
  // later would leave them dangling.
  const auto add = [&](const char* format, std::initializer_list<std::string_view> args) {
    lines.push_back(base::Format(format, args));
  };
  // From here to the emergency command the lines are added unconditionally, even when a value is
  // empty.
  add(kMsgCommand, {app.Command});
  add(kMsgArgs, {base::FormatList(app.Args)});
  add(kMsgWorkDir, {app.WorkingDirectory});
  add(kMsgDelay, {str(restart.Delay)});
  add(kMsgSoftCode, {str(restart.SoftRestartCode)});
  add(kMsgLimit, {str(restart.MaxRestarts), str(restart.Window)});
  add(kMsgEmergencyCommand, {app.EmergencyStopCommand, base::FormatList(app.EmergencyStopArgs)});
  // Zero counts as not set; any other number gets its line.
  if (app.StopTimeout != 0) add(kMsgStopTimeout, {str(app.StopTimeout)});
  if (!app.StopSignal.empty()) add(kMsgStopSignal, {app.StopSignal});
  if (!app.StopCommand.empty()) add(kMsgStopCommand, {app.StopCommand, base::FormatList(app.StopArgs)});
  if (restart.MaxDelay != 0) add(kMsgMaxDelay, {str(restart.MaxDelay)});
  if (!restart.StopExitCodes.empty()) {
    std::vector<std::string> codes;
    for (const std::int64_t code : restart.StopExitCodes) codes.push_back(str(code));
    add(kMsgStopCodes, {base::FormatList(codes)});
  }
  // Names only: the values may be secrets, and the log is read by many.
  if (!app.Environment.empty()) {
    std::string names;
    // Joins the names in the order of the configuration: a variable A with a value and a variable
    // B without one give "A, B (удалена)".
    for (const auto& variable : app.Environment) {
      if (!names.empty()) names += ", ";
      names += variable.Name;
      if (!variable.Value) names += kRemovedVariable;
    }
    add(kMsgEnvironment, {names});
  }
  if (!restart.Schedule.empty()) add(kMsgSchedule, {base::FormatList(restart.Schedule)});
  // The namespace is needed: a plain BannerLines here would be this namespace's own, which calls
  // SettingsLines again without end.
  for (std::string& line : health::BannerLines(config)) lines.push_back(std::move(line));
  if (!config.Logging.MetricsFile.empty()) add(kMsgMetricsFile, {config.Logging.MetricsFile});
  return lines;
}
}  // namespace kr
