// Stop signals on Windows: console control events. The system calls the
// handler on a thread of its own; the handler only marks the signal pending
// and wakes our delivering thread, so `deliver` never runs on the system's
// thread and the system is never kept waiting for an interrupt.
#include "internal/platform/windows/signals.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace win {
namespace {
BOOL WINAPI consoleHandler(DWORD code) { return ProcessSignals().OnEvent(code) ? TRUE : FALSE; }
}  // namespace

ConsoleSignals& ProcessSignals() {
  // Never destroyed: the handler and the delivering thread may run while the
  // process ends.
  static ConsoleSignals* const signals = new ConsoleSignals();
  return *signals;
}

void ConsoleSignals::Subscribe(std::function<void(Signal)> receiver) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu);
    deliver = std::move(receiver);
    if (!started) {
      started = true;
      std::thread([this] { deliverForever(); }).detach();
    }
    subscribed.store(true);
    hook = std::exchange(onSubscribed, nullptr);
  }
  if (hook) hook();
}

void ConsoleSignals::WhenSubscribed(std::function<void()> hook) {
  std::lock_guard lock(mu);
  onSubscribed = std::move(hook);
}

void ConsoleSignals::IgnoreLogoff() { logoffIgnored.store(true); }

bool ConsoleSignals::Raise(Signal signal) {
  if (!subscribed.load()) return false;
  if (pending.Mark(signal)) {
    std::lock_guard lock(mu);
    woken = true;
    wake.notify_one();
  }
  return true;
}

bool ConsoleSignals::OnEvent(unsigned long code) {
  Signal signal;
  switch (code) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      signal = Signal::Interrupt;
      break;
    case CTRL_LOGOFF_EVENT:
      // Handled, or the system's default would end the service.
      if (logoffIgnored.load()) return true;
      signal = Signal::Terminate;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal = Signal::Terminate;
      break;
    default:
      return false;
  }
  if (!Raise(signal)) return false;
  if (signal == Signal::Terminate) {
    for (;;) ::Sleep(INFINITE);
  }
  return true;
}

void ConsoleSignals::deliverForever() {
  for (;;) {
    std::function<void(Signal)> receiver;
    {
      std::unique_lock lock(mu);
      wake.wait(lock, [this] { return woken; });
      woken = false;
      receiver = deliver;
    }
    for (const Signal signal : pending.Take()) receiver(signal);
  }
}

namespace {
// Who takes the requests of -signal, if anyone does. Never destroyed: a
// request may still come in while the process exits.
struct SignalRequests {
  std::mutex mu;
  std::function<void(int)> deliver;  // guarded by mu
};
SignalRequests& signalRequests() {
  static SignalRequests* const requests = new SignalRequests;
  return *requests;
}
}  // namespace

void DeliverSignalRequest(int number) {
  SignalRequests& requests = signalRequests();
  std::lock_guard lock(requests.mu);
  if (requests.deliver) requests.deliver(number);
}

void InstallConsoleHandler() {
  static const bool installed = ::SetConsoleCtrlHandler(consoleHandler, TRUE);
  (void)installed;
}
}  // namespace win

namespace {
// What the delivering thread has passed on and the taker has not yet taken;
// shared with the receiver, which outlives the inbox.
struct Mailbox {
  std::mutex mu;
  std::condition_variable_any arrived;
  std::vector<Signal> waiting;  // guarded by mu
};

class WindowsSignalInbox : public SignalInbox {
 public:
  explicit WindowsSignalInbox(std::shared_ptr<Mailbox> box) : box(std::move(box)) {}

  std::vector<Signal> Take(std::stop_token stop,
                           std::optional<std::chrono::steady_clock::time_point> until) override {
    std::unique_lock lock(box->mu);
    const auto ready = [this] { return !box->waiting.empty(); };
    if (until) {
      box->arrived.wait_until(lock, stop, *until, ready);
    } else {
      box->arrived.wait(lock, stop, ready);
    }
    return std::exchange(box->waiting, {});
  }

 private:
  std::shared_ptr<Mailbox> box;
};
}  // namespace

std::unique_ptr<SignalInbox> SubscribeSignals() {
  win::InstallConsoleHandler();
  auto box = std::make_shared<Mailbox>();
  win::ProcessSignals().Subscribe([box](Signal signal) {
    {
      std::lock_guard lock(box->mu);
      // Two of a kind are all a taker acts on; a taker held up must not
      // make the list grow.
      if (std::count(box->waiting.begin(), box->waiting.end(), signal) >= 2) return;
      box->waiting.push_back(signal);
    }
    box->arrived.notify_one();
  });
  return std::make_unique<WindowsSignalInbox>(std::move(box));
}
void SubscribeSignalRequests(std::function<void(int)> deliver) {
  win::SignalRequests& requests = win::signalRequests();
  std::lock_guard lock(requests.mu);
  requests.deliver = std::move(deliver);
}

// Windows sends no signal that a process has not asked for.
void IgnoreUnusedSignals() {}
}  // namespace platform
