// Windows has no readiness protocol of this kind: a service reports its
// state to the service control manager instead, and has no watchdog.
#include "internal/platform/platform.h"

namespace platform {
void NotifyServiceManager(std::string_view) {}
std::optional<std::chrono::microseconds> WatchdogInterval() { return std::nullopt; }
}  // namespace platform
