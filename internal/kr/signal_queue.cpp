/*
 * Buffers batches of signals from the inbox and hands them out one at a time, and gives signals
 * their printed names.
 */
#include "internal/kr/signal_queue.h"

#include <algorithm>

namespace kr {
std::optional<platform::Signal> SignalQueue::Pop(std::stop_token stop,
                                                 std::optional<std::chrono::steady_clock::time_point> until) {
  if (waiting.empty()) {
    for (const platform::Signal signal : inbox->Take(stop, until)) {
      // Counting per kind, not in total, means three hang-ups before an interrupt leave two
      // hang-ups and the interrupt.
      if (std::count(waiting.begin(), waiting.end(), signal) < kPerKind) waiting.push_back(signal);
    }
  }
  // Still empty here means the inbox returned an empty batch.
  if (waiting.empty()) return std::nullopt;
  const platform::Signal first = waiting.front();
  waiting.pop_front();
  return first;
}

const char* signalName(platform::Signal signal) {
  switch (signal) {
    case platform::Signal::Interrupt: return "interrupt";
    case platform::Signal::Terminate: return "terminated";
    case platform::Signal::Hangup: return "hangup";
    case platform::Signal::Restart: return "user defined signal 1";
  }
  return "signal";
}
}  // namespace kr
