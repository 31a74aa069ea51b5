#include "internal/platform/platform.h"

#include <cstdint>
#include <string>

namespace platform {
base::Result<std::uint32_t> ExitStatusFromCode(std::int64_t code) {
  // The system keeps only the low 8 bits of what a process exits with.
  if (code < 0 || code > 255) return {0, base::Error("exit code " + std::to_string(code) + " out of range 0 to 255")};
  return {static_cast<std::uint32_t>(code), {}};
}
}  // namespace platform
