#include "internal/kr/backoff.h"

#include <algorithm>

namespace kr {
Backoff::Backoff(std::chrono::nanoseconds delay, std::chrono::nanoseconds cap, std::chrono::nanoseconds window)
    : delay(delay), cap(cap), window(window) {}

std::chrono::nanoseconds Backoff::Next(std::chrono::nanoseconds ran) {
  if (cap <= std::chrono::nanoseconds::zero()) return delay;
  std::chrono::nanoseconds wait = delay;
  // A wait of nothing (a delay of 0 or less) has nothing to double.
  if (last && ran < window && *last > std::chrono::nanoseconds::zero()) {
    wait = *last > cap / 2 ? cap : std::min(*last * 2, cap);
  }
  last = wait;
  return wait;
}
}  // namespace kr
