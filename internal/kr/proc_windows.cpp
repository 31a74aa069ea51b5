#include "internal/kr/proc.h"

namespace kr {
// The child runs hidden (SW_HIDE) and as the root of a new process group
// (CREATE_NEW_PROCESS_GROUP, 0x200): console Ctrl+C and Ctrl+Break go to the
// supervisor alone, which then ends the child itself.
LaunchAttributes getSysProcAttr() { return {.hideWindow = true, .newProcessGroup = true}; }
}  // namespace kr
