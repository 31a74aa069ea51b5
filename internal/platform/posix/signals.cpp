// Stop signals on POSIX. The subscribing thread blocks them, and so does
// every thread it starts later; one thread of ours takes them with sigwait,
// so no handler code runs for them at all: the run loop's waits are never
// interrupted, and tools that hold handlers back until a thread leaves a
// system call (ThreadSanitizer does, and may then drop them) are out of the
// path. Threads that were started before the subscription still have them
// unblocked; there a handler passes the signal on to the waiting thread.
#include <pthread.h>
#include <signal.h>

#include <thread>
#include <vector>

#include "internal/platform/platform.h"

namespace platform {
namespace {
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};

// Written before the handlers exist, read only by them.
pthread_t listener;

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : kStopSignals) sigaddset(&set, number);
  return set;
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

// A signal raised again while it is still pending merges with the waiting
// one; pending ones come out lowest number first.
[[noreturn]] void deliverForever(const std::function<void(Signal)>& deliver) {
  const sigset_t set = stopSignals();
  for (;;) {
    int number = 0;
    if (::sigwait(&set, &number) == 0) deliver(signalOf(number));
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
}

void IgnoreUnusedSignals() {
  std::vector<int> unused = {SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGXFSZ};
#ifdef SIGSTKFLT
  unused.push_back(SIGSTKFLT);
#endif
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) unused.push_back(number);
  for (const int number : unused) ::signal(number, SIG_IGN);
}
}  // namespace platform
