#pragma once
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "internal/platform/platform.h"

namespace kr {
// A queue of stop signals with room for one: the platform's delivery is its
// only writer, the signal listener its only reader.
class SignalQueue {
 public:
  // Never blocks: a signal that finds the place taken is lost, since the one
  // already waiting is enough to stop.
  void TryPush(platform::Signal signal);
  // Blocks until a signal arrives; no value once `stop` is requested.
  std::optional<platform::Signal> Pop(std::stop_token stop);

 private:
  std::mutex mu;
  std::condition_variable_any arrived;
  std::optional<platform::Signal> waiting;
};

// The name a signal prints with: "interrupt", "terminated", "hangup".
const char* signalName(platform::Signal signal);
}  // namespace kr
