// Windows has no signal to send to another process: a stop asks a child
// with Ctrl+Break, or through the configured stop command.
#include "internal/base/format.h"
#include "internal/platform/platform.h"

namespace platform {
namespace {
constexpr const char* kMsgNoSignals =
    "stop signal %q cannot be sent on Windows: a stop asks the application with Ctrl+Break, or runs stop_command";
}

base::Result<StopSignal> ParseStopSignal(std::string_view text) {
  if (text.empty()) return {{0, "Ctrl+Break"}, {}};
  return {{}, base::Error(base::Format(kMsgNoSignals, {std::string(text)}))};
}

}  // namespace platform
