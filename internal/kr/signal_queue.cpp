#include "internal/kr/signal_queue.h"

#include <algorithm>

namespace kr {
void SignalQueue::TryPush(platform::Signal signal) {
  {
    std::lock_guard lock(mu);
    if (std::count(waiting.begin(), waiting.end(), signal) >= kPerKind) return;
    waiting.push_back(signal);
  }
  arrived.notify_one();
}

std::optional<platform::Signal> SignalQueue::Pop(std::stop_token stop,
                                                 std::optional<std::chrono::steady_clock::time_point> until) {
  std::unique_lock lock(mu);
  const auto ready = [&] { return !waiting.empty(); };
  const bool arrivedOne = until ? arrived.wait_until(lock, stop, *until, ready) : arrived.wait(lock, stop, ready);
  if (!arrivedOne) return std::nullopt;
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
