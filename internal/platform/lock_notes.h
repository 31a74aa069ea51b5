#pragma once
#include <optional>
#include <string_view>

#include "internal/platform/platform.h"

namespace platform {
// Reads what a korvalen wrote into its lock file: its process id on the
// first line, then its notes, one a line ("stopping", "service NAME", "no-events"), with
// "\n" or "\r\n". No value when the id is missing or not a positive number.
std::optional<LockHolder> ReadLockNotes(std::string_view content);
}  // namespace platform
