#include "internal/platform/platform.h"

#include <cstdint>
#include <string>

namespace platform {
base::Result<std::uint32_t> ExitStatusFromCode(std::int64_t code) {
  // A program may write its status signed (ExitProcess(-1)) or unsigned
  // (0xC0000005); both name the same 32 bits.
  if (code < INT32_MIN || code > UINT32_MAX) {
    return {0, base::Error("exit code " + std::to_string(code) + " out of range -2147483648 to 4294967295")};
  }
  return {static_cast<std::uint32_t>(code), {}};
}
}  // namespace platform
