/*
 * Checks that the path set for metrics may be overwritten, and words the fault if it may not.
 * checkMetricsFile() first looks at what stands at the path, then compares it with the
 * configuration file, and last compares its name with the reserved ones if its folder is
 * korvalen's own. An empty setting passes at once.
 */
#include "internal/configs/metrics_key.h"

#include <filesystem>
#include <system_error>

#include "internal/base/format.h"
#include "internal/platform/platform.h"
#include "internal/rotatinglog/backup_name.h"

namespace configs {
namespace {
constexpr const char* kMsgEntry = "'logging.metrics_file' %s %s";
constexpr const char* kMsgNotRegular = "is not a regular file";
constexpr const char* kMsgOwnFile = "is korvalen's own %s";
constexpr const char* kMsgConfigFile = "is the configuration file";

std::filesystem::path fsPath(const std::string& utf8) {
  // Going through u8string makes the library read the bytes as UTF-8 on Windows too, where a plain
  // string would be taken in the system's code page.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Both name one existing file or folder, through links and spellings alike.
bool same(const std::string& a, const std::string& b) {
  // With an error code a path that doesn't exist gives false instead of an exception.
  std::error_code ec;
  return std::filesystem::equivalent(fsPath(a), fsPath(b), ec) && !ec;
}

bool isLogBackup(const std::string& name) {
  const rotatinglog::NameParts parts = rotatinglog::splitName("korvalen.log");
  return rotatinglog::parseBackupName(parts, name, true) || rotatinglog::parseBackupName(parts, name, false);
}
}  // namespace

std::string checkMetricsFile(const Config& config, const std::string& configPath, const std::string& folder) {
  const std::string& path = config.Logging.MetricsFile;
  if (path.empty()) return "";
  const auto fault = [&](const std::string& reason) { return base::Format(kMsgEntry, {path, reason}); };
  auto [info, err] = platform::Stat(path);
  if (!err && info && !info->isRegular) return fault(kMsgNotRegular);
  if (info && same(path, configPath)) return fault(kMsgConfigFile);
  const platform::PathParts parts = platform::SplitPath(path);
  if (!same(parts.folder.empty() ? "." : parts.folder, folder)) return "";
  // Compared by name and not as files, so a reserved name is refused even before korvalen has
  // created that file.
  for (const char* own : {"korvalen.lock", "korvalen.log", "korvalen.state"}) {
    if (parts.name == own) return fault(base::Format(kMsgOwnFile, {own}));
  }
  if (isLogBackup(parts.name)) return fault(base::Format(kMsgOwnFile, {"backup of korvalen.log"}));
  return "";
}
}  // namespace configs
