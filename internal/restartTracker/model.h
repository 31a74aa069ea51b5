#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace restartTracker {
// Says whether the child may start again. Hard restarts are limited to
// maxCount inside a sliding window; soft ones (the child asked for a restart
// through its exit code) are only counted. Ages come from the steady clock, so
// setting the wall clock neither expires nor revives an entry.
// The run loop is the only caller; there is no lock.
class Model {
 public:
  struct Stamp {
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::time_point steady;
  };
  struct Stats {
    std::int64_t hardRestarts;
    std::int64_t softRestarts;
  };
  using Clock = std::function<Stamp()>;

  // Records one end of the child. False: the limit is reached, nothing recorded.
  bool RecordRestart(std::int64_t exitCode);
  // Records an end that counts as hard whatever its code (the child was
  // restarted for failing its checks). False as above.
  bool RecordHardRestart();
  // Forgets what has left the window, then counts what is left.
  Stats GetStats();
  // New limits from now on; the restarts recorded so far stay, and are
  // judged by the new window.
  void SetLimits(std::int64_t maxCount, std::chrono::nanoseconds window, std::int64_t softRestartCode);

 private:
  friend Model New(std::int64_t, std::chrono::nanoseconds, std::int64_t, Clock);
  Model() = default;
  void dropExpired(const Stamp& now);
  bool recordHard(const Stamp& stamp);

  std::vector<Stamp> timestamps;  // oldest first, at most the largest maxCount so far
  std::int64_t softRestarts = 0;
  std::int64_t maxCount = 0;
  std::chrono::nanoseconds window{0};
  std::int64_t softRestartCode = 0;
  Clock now;
};

// Tests hand in their own clock; everyone else takes the default.
Model New(std::int64_t maxCount, std::chrono::nanoseconds window, std::int64_t softRestartCode,
          Model::Clock now = {});
}  // namespace restartTracker
