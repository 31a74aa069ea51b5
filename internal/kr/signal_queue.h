#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "internal/platform/platform.h"

namespace kr {
// The signals delivered and not yet taken, oldest first: the platform's
// delivery is its only writer, the signal listener its only reader. Each
// kind keeps up to two waiting, so a hang-up can never crowd out a stop,
// and a stop asked for twice still reaches the listener twice (the second
// one cuts a graceful stop short); a third of one kind adds nothing.
class SignalQueue {
 public:
  // Never blocks.
  void TryPush(platform::Signal signal);
  // Blocks until a signal arrives; no value once `stop` is requested.
  std::optional<platform::Signal> Pop(std::stop_token stop);

 private:
  static constexpr std::ptrdiff_t kPerKind = 2;
  std::mutex mu;
  std::condition_variable_any arrived;
  std::deque<platform::Signal> waiting;
};

// The name a signal prints with: "interrupt", "terminated", "hangup".
const char* signalName(platform::Signal signal);
}  // namespace kr
