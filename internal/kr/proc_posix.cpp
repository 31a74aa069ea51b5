#include "internal/kr/proc.h"

namespace kr {
// No window to hide; the child leads a process group of its own, so the
// terminal's Ctrl+C reaches only the supervisor, which then ends the child.
LaunchAttributes getSysProcAttr() { return {.hideWindow = false, .newProcessGroup = true}; }
}  // namespace kr
