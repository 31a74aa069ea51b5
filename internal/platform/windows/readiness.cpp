// Windows has no readiness protocol of this kind: a service reports its
// state to the service control manager instead.
#include "internal/platform/platform.h"

namespace platform {
void NotifyServiceManager(std::string_view) {}
}  // namespace platform
