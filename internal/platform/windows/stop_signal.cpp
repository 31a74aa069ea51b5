// Windows has no signal to send to another process: a stop asks a child
// with Ctrl+Break, or through the configured stop command, and -signal can
// pass on Ctrl+Break alone.
#include <windows.h>

#include <optional>
#include <string>

#include "internal/base/format.h"
#include "internal/platform/platform.h"

namespace platform {
namespace {
constexpr const char* kMsgNoSignals =
    "stop signal %q cannot be sent on Windows: a stop asks the application with Ctrl+Break, or runs stop_command";
constexpr const char* kMsgUnknownRequest = "unknown signal %q: on Windows only ctrl_break";
constexpr const char* kMsgNoCtrlC =
    "ctrl_c cannot reach the application: it leads a process group of its own, where Windows turns Ctrl+C off; "
    "ctrl_break can";
}

std::optional<StopSignal> RequestSignalNumbered(int number) {
  if (number == CTRL_BREAK_EVENT) return StopSignal{CTRL_BREAK_EVENT, "Ctrl+Break"};
  return std::nullopt;
}

base::Result<StopSignal> ParseRequestSignal(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "ctrl_break") return {{CTRL_BREAK_EVENT, "Ctrl+Break"}, {}};
  if (lower == "ctrl_c") return {{}, base::Error(kMsgNoCtrlC)};
  return {{}, base::Error(base::Format(kMsgUnknownRequest, {std::string(text)}))};
}

base::Result<StopSignal> ParseStopSignal(std::string_view text) {
  if (text.empty()) return {{0, "Ctrl+Break"}, {}};
  return {{}, base::Error(base::Format(kMsgNoSignals, {std::string(text)}))};
}

}  // namespace platform
