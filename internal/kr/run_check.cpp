/*
 * Checks, before a launch, the paths and the command that a configuration names, and turns each
 * failed check into one line of text. The checks run in a fixed order, working directory, command,
 * metrics folder, and none stops the next, so one call returns zero to three lines.
 */
#include "internal/kr/run_check.h"

#include <filesystem>
#include <system_error>

#include "internal/base/format.h"
#include "internal/platform/platform.h"

namespace kr {
namespace {
constexpr const char* kMsgNoCommand = "ОШИБКА: команда application.command не будет найдена при запуске: %v";
constexpr const char* kMsgNoWorkDir = "ОШИБКА: рабочей директории application.working_directory нет: %s";
constexpr const char* kMsgWorkDirNotFolder = "ОШИБКА: рабочая директория application.working_directory — не папка: %s";
constexpr const char* kMsgNoMetricsFolder = "ОШИБКА: папки файла метрик logging.metrics_file нет: %s";

// Follows links, as a chdir and an open do.
std::filesystem::file_type kindOf(const std::string& path) {
  // With an error_code a failed lookup does not throw; a missing path comes back as not_found.
  std::error_code ec;
  return std::filesystem::status(std::filesystem::u8path(path), ec).type();
}

bool isFolder(const std::string& path) { return kindOf(path) == std::filesystem::file_type::directory; }
}  // namespace

std::vector<std::string> RunBlockers(const configs::Config& config) {
  std::vector<std::string> lines;
  const std::string& workDir = config.Application.WorkingDirectory;
  if (!workDir.empty() && !isFolder(workDir)) {
    const bool missing = kindOf(workDir) == std::filesystem::file_type::not_found;
    lines.push_back(base::Format(missing ? kMsgNoWorkDir : kMsgWorkDirNotFolder, {workDir}));
  }
  if (auto [program, err] = platform::FindProgram(config.Application.Command, workDir); err) {
    lines.push_back(base::Format(kMsgNoCommand, {err.Text()}));
  }
  if (const std::string& metrics = config.Logging.MetricsFile; !metrics.empty()) {
    const auto parent = std::filesystem::u8path(metrics).parent_path().u8string();
    // A bare "app.log" has an empty parent and means the current directory, hence ".";
    // "logs/app.log" gives "logs". The iterator copy also accepts the char8_t string that u8string
    // returns in C++20.
    const std::string folder = parent.empty() ? "." : std::string(parent.begin(), parent.end());
    if (!isFolder(folder)) lines.push_back(base::Format(kMsgNoMetricsFolder, {folder}));
  }
  return lines;
}
}  // namespace kr
