#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "internal/platform/platform.h"
#include "internal/platform/signal_pending.h"

namespace platform::win {

// Turns console control events into stop signals: Ctrl+C and Ctrl+Break
// into an interrupt; console close, logoff and shutdown into a terminate.
// A service's stop requests join them through Raise.
// The process has one, behind the handler that SetConsoleCtrlHandler calls;
// tests make their own and call OnEvent as the system would.
class ConsoleSignals {
 public:
  // Starts passing signals to `deliver` on a thread of its own, which lives
  // as long as the process; a later call replaces the receiver. The object
  // must therefore never be destroyed once subscribed.
  void Subscribe(std::function<void(Signal)> deliver);

  // The handler's answer to event `code`: false leaves the event to the next
  // handler, in the end to the system's default, which ends the process.
  // That happens before any subscription and for codes that are not stop
  // requests. Otherwise the signal is marked pending (a pending one counts
  // once) and true comes back; but after close, logoff or shutdown the call
  // never returns: the system ends the process when its handler returns, and
  // the orderly stop needs that time.
  // After IgnoreLogoff a logoff is answered as handled, at once, and
  // delivers nothing.
  bool OnEvent(unsigned long code);

  // Passes `signal` on as OnEvent would for a console event, but returns at
  // once whatever the signal; false before Subscribe. For the service
  // manager's stop requests.
  bool Raise(Signal signal);

  // Logoff events stop nothing from now on (a service runs on when the user
  // who started it, or any other, logs off).
  void IgnoreLogoff();

  // `hook` runs once, on Subscribe's caller, right after the first
  // subscription: the moment supervision can be stopped. Called before it.
  void WhenSubscribed(std::function<void()> hook);

 private:
  void deliverForever();

  std::mutex mu;
  std::condition_variable wake;
  bool woken = false;                          // guarded by mu
  std::function<void(Signal)> deliver;         // guarded by mu
  bool started = false;                        // guarded by mu
  std::function<void()> onSubscribed;          // guarded by mu
  std::atomic<bool> subscribed{false};
  std::atomic<bool> logoffIgnored{false};
  SignalPending pending;
};

// The process's one instance, behind the console handler; the service's
// control handler raises its stops through it too. Never destroyed.
ConsoleSignals& ProcessSignals();

// Hands a request of -signal (the console event's code) to the receiver
// of SubscribeSignalRequests; nothing before it.
void DeliverSignalRequest(int number);

// Registers the process's console control handler; later calls do nothing.
// Before Subscribe its answer is always false.
void InstallConsoleHandler();

}  // namespace platform::win
