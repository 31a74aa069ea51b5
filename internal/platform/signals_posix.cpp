// Stop signals on POSIX. The handler only marks the signal pending and pokes
// an eventfd, both async-signal-safe; a thread of ours reads the eventfd and
// calls `deliver`, so it does not matter which thread the kernel picked.
#include <errno.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "internal/platform/platform.h"
#include "internal/platform/signal_pending.h"

namespace platform {
namespace {
constinit SignalPending pending;
// Written once before the handlers are installed; the handler only reads it.
constinit std::atomic<int> wakeFd{-1};

void onSignal(int number) {
  const int savedErrno = errno;
  const Signal signal = number == SIGINT ? Signal::Interrupt : number == SIGTERM ? Signal::Terminate : Signal::Hangup;
  if (pending.Mark(signal)) {
    const std::uint64_t one = 1;
    // Cannot block: the counter would need 2^64 wake-ups to fill. A failed
    // write leaves nothing to do in a handler.
    [[maybe_unused]] const ssize_t n = ::write(wakeFd.load(), &one, sizeof one);
  }
  errno = savedErrno;
}

[[noreturn]] void deliverForever(int fd, const std::function<void(Signal)>& deliver) {
  for (;;) {
    std::uint64_t wakeUps = 0;
    // Blocks until a handler has written; the count itself means nothing,
    // the pending marks say what arrived.
    if (::read(fd, &wakeUps, sizeof wakeUps) < 0 && errno != EINTR && errno != EAGAIN) {
      // Not expected for an eventfd of our own; without it no signal can be
      // delivered, and spinning on the error would only burn a core.
      ::pause();
    }
    for (const Signal signal : pending.Take()) deliver(signal);
  }
}
}  // namespace

void SubscribeSignals(std::function<void(Signal)> deliver) {
  const int fd = ::eventfd(0, EFD_CLOEXEC);
  // Without the eventfd the handlers could not be served: the defaults stay,
  // so a stop request still ends the process instead of being lost.
  if (fd < 0) return;
  wakeFd.store(fd);
  std::thread([fd, deliver = std::move(deliver)] { deliverForever(fd, deliver); }).detach();

  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
}

}  // namespace platform
