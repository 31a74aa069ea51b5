// Stop signals on POSIX. The handler only marks the signal pending and posts
// a semaphore, both async-signal-safe; a thread of ours waits on it and calls
// `deliver`, so it does not matter which thread the kernel picked. Still, the
// subscribing thread and every thread it starts later block the signals, so
// the kernel picks the waiting one: the run loop's waits are never
// interrupted, and tools that hold a handler back until its thread leaves a
// system call (ThreadSanitizer does) run it at once.
#include <errno.h>
#include <signal.h>
#include <semaphore.h>

#include <thread>

#include "internal/platform/platform.h"
#include "internal/platform/signal_pending.h"

namespace platform {
namespace {
constinit SignalPending pending;
// Posted once per newly pending signal; set up before the handlers exist.
sem_t wake;

void onSignal(int number) {
  const int savedErrno = errno;
  const Signal signal = number == SIGINT ? Signal::Interrupt : number == SIGTERM ? Signal::Terminate : Signal::Hangup;
  // At most three posts can be outstanding, far below SEM_VALUE_MAX.
  if (pending.Mark(signal)) ::sem_post(&wake);
  errno = savedErrno;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : kStopSignals) sigaddset(&set, number);
  return set;
}

[[noreturn]] void deliverForever(const std::function<void(Signal)>& deliver) {
  const sigset_t set = stopSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  for (;;) {
    // The count means nothing; the pending marks say what arrived. A wake-up
    // whose signals an earlier Take already passed on finds nothing.
    if (::sem_wait(&wake) != 0) continue;  // EINTR: a handler ran on this thread
    for (const Signal signal : pending.Take()) deliver(signal);
  }
}
}  // namespace

void SubscribeSignals(std::function<void(Signal)> deliver) {
  // Without the semaphore the handlers could not be served: the defaults
  // stay, so a stop request still ends the process instead of being lost.
  if (::sem_init(&wake, 0, 0) != 0) return;
  std::thread([deliver = std::move(deliver)] { deliverForever(deliver); }).detach();

  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int number : kStopSignals) ::sigaction(number, &action, nullptr);
  const sigset_t set = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace platform
