// Stop signals on POSIX. The subscribing thread blocks them, and so does
// every thread it starts later; one thread of ours takes them with sigwait,
// so no handler code runs for them at all: the run loop's waits are never
// interrupted, and tools that hold handlers back until a thread leaves a
// system call (ThreadSanitizer does, and may then drop them) are out of the
// path. Threads that were started before the subscription still have them
// unblocked; there a handler passes the signal on to the waiting thread.
// The request of -signal arrives the same way, as a queued real-time signal.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/platform.h"
#include "internal/platform/posix/descriptor.h"

namespace platform {
namespace {
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};

// The request to pass a signal on to the application: queued with the
// signal's number (sigqueue), so requests never merge and each one says who
// sent it.
int requestSignal() { return SIGRTMIN + 1; }

// Written before the handlers exist, read only by them.
pthread_t listener;

// Who takes the requests of -signal, if anyone does. Never destroyed: the
// listener may still call in while the process exits.
struct SignalRequests {
  std::mutex mu;
  std::function<void(int)> deliver;  // guarded by mu
};
SignalRequests& signalRequests() {
  static SignalRequests* const requests = new SignalRequests;
  return *requests;
}

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : kStopSignals) sigaddset(&set, number);
  sigaddset(&set, requestSignal());
  return set;
}

// Only korvalen's own account and root may ask; the kernel has let no one
// else signal us, and a plain kill of the request signal carries no number.
bool fromOwnAccount(const siginfo_t& info) {
  return info.si_code == SI_QUEUE && (info.si_uid == 0 || info.si_uid == ::getuid() || info.si_uid == ::geteuid());
}

Signal signalOf(int number) {
  switch (number) {
    case SIGINT: return Signal::Interrupt;
    case SIGTERM: return Signal::Terminate;
    case SIGUSR1: return Signal::Restart;
    default: return Signal::Hangup;
  }
}

// pthread_kill is async-signal-safe. The listener blocks the signal, so it
// stays pending there, merging with one that already waits, until sigwait
// takes it.
void passOn(int number) { ::pthread_kill(listener, number); }

// pthread_sigqueue keeps the number; the listener then sees our own account
// as the sender, so the sender is judged here first.
void passOnRequest(int number, siginfo_t* info, void*) {
  if (fromOwnAccount(*info)) ::pthread_sigqueue(listener, number, info->si_value);
}

// A signal raised again while it is still pending merges with the waiting
// one; pending ones come out lowest number first.
[[noreturn]] void deliverForever(const std::function<void(Signal)>& deliver) {
  const sigset_t set = stopSignals();
  for (;;) {
    siginfo_t info{};
    const int number = ::sigwaitinfo(&set, &info);
    if (number < 0) continue;
    if (number != requestSignal()) {
      deliver(signalOf(number));
    } else if (fromOwnAccount(info)) {
      SignalRequests& requests = signalRequests();
      std::lock_guard lock(requests.mu);
      if (requests.deliver) requests.deliver(info.si_value.sival_int);
    }
  }
}
}  // namespace

void SubscribeSignals(std::function<void(Signal)> deliver) {
  const sigset_t set = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread thread([deliver = std::move(deliver)] { deliverForever(deliver); });
  listener = thread.native_handle();
  thread.detach();

  struct sigaction action {};
  action.sa_handler = passOn;
  action.sa_flags = SA_RESTART;
  sigfillset(&action.sa_mask);
  for (const int number : kStopSignals) ::sigaction(number, &action, nullptr);
  struct sigaction request {};
  request.sa_sigaction = passOnRequest;
  request.sa_flags = SA_RESTART | SA_SIGINFO;
  sigfillset(&request.sa_mask);
  ::sigaction(requestSignal(), &request, nullptr);
}

void SubscribeSignalRequests(std::function<void(int)> deliver) {
  SignalRequests& requests = signalRequests();
  std::lock_guard lock(requests.mu);
  requests.deliver = std::move(deliver);
}

base::Error SendSignalRequest(const std::string&, const LockHolder& holder, const StopSignal& signal) {
  sigval value{};
  value.sival_int = signal.number;
  if (::sigqueue(static_cast<pid_t>(holder.pid), requestSignal(), value) == 0) return {};
  return base::Error("sigqueue " + std::to_string(holder.pid) + ": " + posix::SystemMessage(errno));
}

void IgnoreUnusedSignals() {
  std::vector<int> unused = {SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGXFSZ};
#ifdef SIGSTKFLT
  unused.push_back(SIGSTKFLT);
#endif
  // The request signal too, until SubscribeSignals takes it.
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) unused.push_back(number);
  for (const int number : unused) ::signal(number, SIG_IGN);
}
}  // namespace platform
