#include "internal/kr/delay.h"

#include <limits>
#include <thread>

namespace kr {
std::chrono::nanoseconds secondsToSpan(std::int64_t seconds) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (seconds > kLimit) return std::chrono::nanoseconds::max();
  if (seconds < -kLimit) return std::chrono::nanoseconds::min();
  return std::chrono::seconds(seconds);
}

void sleepFor(std::chrono::nanoseconds span) {
  if (span > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(span);
}
}  // namespace kr
