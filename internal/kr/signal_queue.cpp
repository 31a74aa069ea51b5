#include "internal/kr/signal_queue.h"

namespace kr {
void SignalQueue::TryPush(platform::Signal signal) {
  {
    std::lock_guard lock(mu);
    if (waiting) return;
    waiting = signal;
  }
  arrived.notify_one();
}

std::optional<platform::Signal> SignalQueue::Pop(std::stop_token stop) {
  std::unique_lock lock(mu);
  if (!arrived.wait(lock, stop, [&] { return waiting.has_value(); })) return std::nullopt;
  return std::exchange(waiting, std::nullopt);
}

const char* signalName(platform::Signal signal) {
  switch (signal) {
    case platform::Signal::Interrupt: return "interrupt";
    case platform::Signal::Terminate: return "terminated";
    case platform::Signal::Hangup: return "hangup";
  }
  return "signal";
}
}  // namespace kr
