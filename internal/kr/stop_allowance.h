#pragma once
#include <chrono>

#include "internal/configs/config.h"

namespace kr {
// After the child's process has ended, its streams get this long to reach
// their end; a grandchild holding them open must not hold supervision.
inline constexpr std::chrono::seconds kStreamGrace{5};

// The longest a stop may take from the stop signal until Start returns,
// beyond a restart delay that is running (which is never cut short): what a
// service manager is told to wait for.
std::chrono::milliseconds StopAllowance(const configs::Config& config);
}  // namespace kr
