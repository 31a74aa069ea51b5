#pragma once
#include <chrono>
#include <optional>

namespace state {
// When a file that follows a changing state is written: a change after a
// quiet spell at once, and while changes keep coming at most once per gap,
// the last of them never more than a gap late. A pure rule over the times
// it is given; the caller holds the lock and does the writing.
class WritePacing {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kGap{50};

  // A change at `now`. True: write now (and tell Wrote). False: the write
  // waits until Due().
  bool Changed(Clock::time_point now);
  // When the write that waits is due; none while nothing waits.
  std::optional<Clock::time_point> Due() const;
  // Whether a change waits for its write, whatever its time.
  bool Dirty() const { return dirty; }
  // The file was written at `now` with every change so far.
  void Wrote(Clock::time_point now);

 private:
  std::optional<Clock::time_point> lastWrite;
  bool dirty = false;
};
}  // namespace state
