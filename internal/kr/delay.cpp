/*
 * Converts seconds to a clamped nanosecond span, and waits out a span on a private condition
 * variable that only a stop request can cut short.
 */
#include "internal/kr/delay.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace kr {
std::chrono::nanoseconds secondsToSpan(std::int64_t seconds) {
  // 9223372036 seconds still fit; 9223372037 would overflow and saturates.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (seconds > kLimit) return std::chrono::nanoseconds::max();
  if (seconds < -kLimit) return std::chrono::nanoseconds::min();
  return std::chrono::seconds(seconds);
}

void sleepUnlessStopped(std::chrono::nanoseconds span, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any woken;
  std::unique_lock lock(mu);
  // In slices of a day, so that a span of centuries cannot overflow the
  // clock's deadline.
  constexpr std::chrono::nanoseconds kSlice = std::chrono::hours(24);
  // 30 hours wait as 24, then 6; the last subtraction leaves -18 hours, ending the loop.
  for (auto left = span; left > std::chrono::nanoseconds::zero() && !stop.stop_requested(); left -= kSlice) {
    const auto slice = std::min(left, kSlice);
    // The constant false makes spurious wakeups resume the slice.
    woken.wait_for(lock, stop, slice, [] { return false; });
  }
}
}  // namespace kr
