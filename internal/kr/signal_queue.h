#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>

#include "internal/platform/platform.h"

namespace kr {
// The signals taken from the platform's inbox and not yet handled, oldest
// first, for the signal listener alone. Each kind keeps up to two waiting,
// so a hang-up can never crowd out a stop, and a stop asked for twice still
// reaches the listener twice (the second one cuts a graceful stop short); a
// third of one kind adds nothing.
class SignalQueue {
 public:
  explicit SignalQueue(std::unique_ptr<platform::SignalInbox> inbox) : inbox(std::move(inbox)) {}

  // The oldest waiting signal; while none waits, takes what the inbox gives,
  // waiting as it does. No value once `stop` is requested, or once `until`
  // (if given) has come without a signal.
  std::optional<platform::Signal> Pop(std::stop_token stop,
                                      std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);

 private:
  static constexpr std::ptrdiff_t kPerKind = 2;
  std::unique_ptr<platform::SignalInbox> inbox;
  std::deque<platform::Signal> waiting;
};

// The name a signal prints with: "interrupt", "terminated", "hangup".
const char* signalName(platform::Signal signal);
}  // namespace kr
