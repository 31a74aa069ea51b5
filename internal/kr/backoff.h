#pragma once
#include <chrono>
#include <optional>

namespace kr {
// The wait before each hard restart. Without a cap it is always `delay`.
// With one, a run shorter than `window` waits twice the previous wait, never
// more than the cap, and a run of `window` or longer starts again from
// `delay`, so a crash loop slows down while a program that ran well for a
// while comes back quickly. Soft restarts never come here. Used by the run
// loop alone.
class Backoff {
 public:
  Backoff(std::chrono::nanoseconds delay, std::chrono::nanoseconds cap, std::chrono::nanoseconds window);

  // The wait after a run that lasted `ran` and ended in an allowed hard
  // restart.
  std::chrono::nanoseconds Next(std::chrono::nanoseconds ran);

 private:
  std::chrono::nanoseconds delay;
  std::chrono::nanoseconds cap;  // zero or less: no growth
  std::chrono::nanoseconds window;
  std::optional<std::chrono::nanoseconds> last;
};
}  // namespace kr
