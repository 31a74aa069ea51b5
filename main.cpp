// korvalen: keeps one configured application running. Wiring only; this is
// the one place where an error ends the process.
#include <cstdlib>
#include <string>

#include "internal/base/format.h"
#include "internal/configs/config.h"
#include "internal/configs/options.h"
#include "internal/kr/korvalen.h"
#include "internal/kr/logger.h"
#include "internal/platform/platform.h"

namespace {
constexpr const char* kMsgConfigFailed = "Не удалось загрузить конфигурацию: %v";
constexpr const char* kMsgNewFailed = "Не удалось создать kr: %v";
constexpr const char* kMsgAlreadyRunning = "korvalen уже запущен в этой папке (PID: %v), второй не запускается";
// Beside korvalen.log, which lies in the current directory.
constexpr const char* kLockFile = "korvalen.lock";

// Standard error only: the supervisor log and its file do not exist yet.
[[noreturn]] void die(const char* format, const base::Error& err) {
  platform::Stderr().Write(kr::FatalLine(base::Format(format, {err.Text()})));
  std::exit(1);
}
}  // namespace

int main(int argc, char** argv) {
  platform::Init();
  const auto parsed = configs::ParseOptions(platform::Arguments(argc, argv));
  if (parsed.exitCode) {
    platform::Stderr().Write(parsed.stderrText);
    return *parsed.exitCode;
  }
  auto [config, configErr] = configs::LoadConfig(parsed.options.configPath);
  if (configErr) die(kMsgConfigFailed, configErr);
  // One korvalen per log folder: two would run two children and rotate one
  // log under each other. Held until the process ends, however it ends.
  const platform::LockAttempt folderLock = platform::LockFolder(kLockFile);
  if (folderLock.heldBy) die(kMsgAlreadyRunning, base::Error(std::to_string(*folderLock.heldBy)));
  auto [model, newErr] = kr::New(config, folderLock.err);
  if (newErr) die(kMsgNewFailed, newErr);
  platform::ReleaseStartupMemory();
  model->Start();
  return 0;
}
