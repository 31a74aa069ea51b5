#pragma once
#include <chrono>
#include <cstdint>
#include <stop_token>

namespace kr {
// Whole seconds from the configuration as a span, saturating where the
// nanosecond count would overflow (a delay of centuries stays a long delay).
std::chrono::nanoseconds secondsToSpan(std::int64_t seconds);

// Sleeps the whole span; a stop request does not cut it short. Zero or a
// negative span returns at once.
void sleepFor(std::chrono::nanoseconds span);

// Sleeps the span, or until `stop` is requested, whichever comes first.
void sleepUnlessStopped(std::chrono::nanoseconds span, std::stop_token stop);
}  // namespace kr
