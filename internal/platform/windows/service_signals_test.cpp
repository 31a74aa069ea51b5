// What a service adds to the stop signals: the manager's stops raised beside
// the console events, logoff ignored, and the moment of subscription.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "internal/platform/windows/signals.h"

namespace {
class Collected {
 public:
  void Add(platform::Signal signal) {
    std::lock_guard lock(mu);
    got.push_back(signal);
    changed.notify_all();
  }
  // Waits for the n-th signal; only a guard against a hang, delivery takes
  // microseconds.
  std::optional<platform::Signal> At(std::size_t n) {
    std::unique_lock lock(mu);
    if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() > n; })) return std::nullopt;
    return got[n];
  }
  std::size_t Count() {
    std::lock_guard lock(mu);
    return got.size();
  }

 private:
  std::mutex mu;
  std::condition_variable changed;
  std::vector<platform::Signal> got;
};

TEST(ServiceSignals, RaiseDeliversAfterSubscriptionAndReturnsAtOnce) {
  // Both live for good, as the process's own instance does.
  auto* signals = new platform::win::ConsoleSignals();
  auto* collected = new Collected();
  EXPECT_FALSE(signals->Raise(platform::Signal::Terminate));  // nobody to stop yet
  int hookRuns = 0;
  signals->WhenSubscribed([&hookRuns, collected] {
    ++hookRuns;
    EXPECT_EQ(0u, collected->Count());
  });
  EXPECT_EQ(0, hookRuns);
  signals->Subscribe([collected](platform::Signal s) { collected->Add(s); });
  EXPECT_EQ(1, hookRuns);
  signals->Subscribe([collected](platform::Signal s) { collected->Add(s); });
  EXPECT_EQ(1, hookRuns);  // once, at the first subscription

  // Unlike a console close, the caller (the manager's handler) gets back.
  EXPECT_TRUE(signals->Raise(platform::Signal::Terminate));
  EXPECT_EQ(platform::Signal::Terminate, collected->At(0));
}

TEST(ServiceSignals, LogoffStopsNothingOnceIgnored) {
  auto* signals = new platform::win::ConsoleSignals();
  auto* collected = new Collected();
  signals->IgnoreLogoff();
  signals->Subscribe([collected](platform::Signal s) { collected->Add(s); });
  // Handled (else the system's default would end the service) and returned
  // from at once, where a console program's handler blocks for good.
  EXPECT_TRUE(signals->OnEvent(CTRL_LOGOFF_EVENT));
  EXPECT_TRUE(signals->OnEvent(CTRL_C_EVENT));
  EXPECT_EQ(platform::Signal::Interrupt, collected->At(0));
  // A shutdown still stops it, blocking its thread as for a console.
  std::thread([signals] { signals->OnEvent(CTRL_SHUTDOWN_EVENT); }).detach();
  EXPECT_EQ(platform::Signal::Terminate, collected->At(1));
  EXPECT_EQ(2u, collected->Count());
}
}  // namespace
#endif  // _WIN32
