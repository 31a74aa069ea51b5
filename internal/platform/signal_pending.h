#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "internal/platform/platform.h"

namespace platform {
// The stop signals that have been raised and not yet passed on. Mark runs
// where the system reports the signal (the Windows console handler's
// thread) and only touches lock-free atomics, so it would be safe in a
// signal handler too; Take runs on the platform's delivering thread. A signal raised again while it is still
// pending merges with the waiting one.
class SignalPending {
 public:
  // Marks the signal pending. True when it was not pending before, so the
  // caller must wake the delivering thread; false when it merged.
  bool Mark(Signal signal);
  // Clears every pending signal and returns them, oldest mark first. A
  // signal marked after this call is pending again.
  std::vector<Signal> Take();

 private:
  static constexpr int kSlots = 4;
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "Mark must be async-signal-safe");
  std::atomic<std::uint64_t> sequence{0};
  // Per signal: the sequence number of its mark, 0 while not pending.
  std::atomic<std::uint64_t> marks[kSlots]{};
};
}  // namespace platform
