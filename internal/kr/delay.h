#pragma once
#include <chrono>
#include <cstdint>
#include <stop_token>

namespace kr {
// Whole seconds from the configuration as a span, saturating where the
// nanosecond count would overflow (a delay of centuries stays a long delay).
std::chrono::nanoseconds secondsToSpan(std::int64_t seconds);

// Sleeps the span, or until `stop` is requested, whichever comes first.
void sleepUnlessStopped(std::chrono::nanoseconds span, std::stop_token stop);
}  // namespace kr
