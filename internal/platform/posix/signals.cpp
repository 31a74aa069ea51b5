// Stop signals on POSIX. The subscribing thread blocks them, and so does
// every thread it starts later; the thread that takes them reads them from a
// signalfd in its own poll, so no handler code runs for them and no thread
// exists only to wait for them: the run loop's waits are never interrupted,
// and tools that hold handlers back until a thread leaves a system call
// (ThreadSanitizer does, and may then drop them) are out of the path.
// Threads that were started before the subscription still have them
// unblocked; there a handler passes the signal on through a pipe that the
// same poll watches. The request of -signal arrives the same way, as a
// queued real-time signal that carries the number to pass on.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/platform/platform.h"
#include "internal/platform/posix/descriptor.h"
#include "internal/platform/posix/signal_set.h"

namespace platform {
namespace {
using posix::UniqueFd;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};
// Written to the pipe to end a wait; no signal has the number.
constexpr unsigned char kWake = 0;

// The request to pass a signal on to the application: queued with the
// signal's number (sigqueue), so requests never merge and each one says who
// sent it.
int requestSignal() { return SIGRTMIN + 1; }

// The pipes' write ends, for the handlers; set before the handlers exist.
std::atomic<int> passedOn{-1};
std::atomic<int> requestsPassedOn{-1};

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

void deliverRequest(int number) {
  SignalRequests& requests = signalRequests();
  std::lock_guard lock(requests.mu);
  if (requests.deliver) requests.deliver(number);
}

bool isStopSignal(int number) {
  return std::find(std::begin(kStopSignals), std::end(kStopSignals), number) != std::end(kStopSignals);
}

// Only korvalen's own account and root may ask; the kernel has let no one
// else signal us, and a plain kill of the request signal carries no number.
bool fromOwnAccount(int code, uid_t uid) {
  return code == SI_QUEUE && (uid == 0 || uid == ::getuid() || uid == ::geteuid());
}

Signal signalOf(int number) {
  switch (number) {
    case SIGINT: return Signal::Interrupt;
    case SIGTERM: return Signal::Terminate;
    case SIGUSR1: return Signal::Restart;
    default: return Signal::Hangup;
  }
}

// write is async-signal-safe; a full pipe (hundreds of signals not yet
// taken) drops this one, as the kernel merges a pending one.
void passOn(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  (void)!::write(passedOn.load(std::memory_order_relaxed), &byte, 1);
  errno = saved;
}

// The sender is judged here, where it is known; what passes goes on as the
// number alone, one whole int per write.
void passOnRequest(int, siginfo_t* info, void*) {
  if (!fromOwnAccount(info->si_code, info->si_uid)) return;
  const int saved = errno;
  const int number = info->si_value.sival_int;
  (void)!::write(requestsPassedOn.load(std::memory_order_relaxed), &number, sizeof number);
  errno = saved;
}

// The pipes are kept for the life of the process: a handler may still write
// to them after the inbox has gone.
class PosixSignalInbox : public SignalInbox {
 public:
  PosixSignalInbox(UniqueFd signals, int passedRead, int passedWrite, int requestsRead)
      : signals(std::move(signals)), passedRead(passedRead), passedWrite(passedWrite), requestsRead(requestsRead) {}

  std::vector<Signal> Take(std::stop_token stop,
                           std::optional<std::chrono::steady_clock::time_point> until) override {
    std::stop_callback wake(stop, [this] { (void)!::write(passedWrite, &kWake, 1); });
    for (;;) {
      std::vector<Signal> taken = drain();
      if (!taken.empty() || stop.stop_requested()) return taken;
      int timeout = -1;
      if (until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return taken;
        timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
      }
      pollfd fds[3] = {{signals.Get(), POLLIN, 0}, {passedRead, POLLIN, 0}, {requestsRead, POLLIN, 0}};
      (void)::poll(fds, 3, timeout);
    }
  }

 private:
  // What the descriptors hold now; none blocks. A request is handed on at
  // once: it is no stop, and the taker has nothing to queue for it.
  std::vector<Signal> drain() {
    std::vector<Signal> taken;
    signalfd_siginfo infos[8];
    ssize_t n;
    while ((n = ::read(signals.Get(), infos, sizeof infos)) > 0) {
      for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof infos[0]); ++i) {
        const signalfd_siginfo& info = infos[i];
        if (static_cast<int>(info.ssi_signo) != requestSignal()) {
          taken.push_back(signalOf(static_cast<int>(info.ssi_signo)));
        } else if (fromOwnAccount(info.ssi_code, info.ssi_uid)) {
          deliverRequest(info.ssi_int);
        }
      }
    }
    unsigned char bytes[64];
    while ((n = ::read(passedRead, bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (isStopSignal(bytes[i])) taken.push_back(signalOf(bytes[i]));
      }
    }
    // Every write is one whole int, so every read is whole ints too.
    int numbers[16];
    while ((n = ::read(requestsRead, numbers, sizeof numbers)) > 0) {
      for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof numbers[0]); ++i) deliverRequest(numbers[i]);
    }
    return taken;
  }

  UniqueFd signals;
  const int passedRead;
  const int passedWrite;
  const int requestsRead;
};
}  // namespace

namespace posix {
const sigset_t& StopSignals() {
  static const sigset_t set = [] {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int number : kStopSignals) sigaddset(&stops, number);
    sigaddset(&stops, requestSignal());
    return stops;
  }();
  return set;
}
}  // namespace posix

std::unique_ptr<SignalInbox> SubscribeSignals() {
  const sigset_t& set = posix::StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Without its descriptors no stop could ever be taken: nothing works on
  // a system that has none left at start, so this is not a case to mend.
  UniqueFd signals(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  int passed[2] = {-1, -1};
  (void)::pipe2(passed, O_NONBLOCK | O_CLOEXEC);
  passedOn.store(passed[1]);
  int requests[2] = {-1, -1};
  (void)::pipe2(requests, O_NONBLOCK | O_CLOEXEC);
  requestsPassedOn.store(requests[1]);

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
  return std::make_unique<PosixSignalInbox>(std::move(signals), passed[0], passed[1], requests[0]);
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

// Caught by a handler that does nothing rather than ignored: an ignored
// signal stays ignored across exec, and every child would have to undo each
// one before its exec; a caught one the exec resets by itself.
void IgnoreUnusedSignals() {
  std::vector<int> unused = {SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGXFSZ};
#ifdef SIGSTKFLT
  unused.push_back(SIGSTKFLT);
#endif
  // The request signal too, until SubscribeSignals takes it.
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) unused.push_back(number);
  struct sigaction action {};
  action.sa_handler = [](int) {};
  action.sa_flags = SA_RESTART;
  for (const int number : unused) ::sigaction(number, &action, nullptr);
}
}  // namespace platform
