#include "internal/platform/posix/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>

#include "internal/platform/posix/descriptor.h"
#include "internal/platform/posix/signal_set.h"

namespace platform::posix {
namespace {
// Closes [first, last]; close_range where the kernel has it, else one by one
// up to the descriptor limit.
void closeRange(int first, unsigned last) {
  if (first < 0 || static_cast<unsigned>(first) > last) return;
  if (::close_range(static_cast<unsigned>(first), last, 0) == 0) return;
  rlimit limit{};
  unsigned top = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    top = static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, top));
  }
  for (unsigned fd = static_cast<unsigned>(first); fd < top && fd <= last; ++fd) ::close(static_cast<int>(fd));
}

// The signals the child resets before its exec: those ignored here, since
// an ignored signal stays ignored across exec (SIGPIPE, and whatever whoever
// started us ignored), and the stop signals, whose handler would pass a
// signal meant for the child on to our own wait. Any other handler of ours
// does nothing and the exec resets it by itself. Asked once, at the first
// launch: korvalen settles its dispositions at start-up and changes none
// later.
const sigset_t& signalsToReset() {
  static const sigset_t set = [] {
    sigset_t reset = StopSignals();
    for (int number = 1; number < NSIG; ++number) {
      struct sigaction current {};
      if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) sigaddset(&reset, number);
    }
    return reset;
  }();
  return set;
}

// The null device the child reads as its standard input, opened once and
// kept (close-on-exec): an open per launch is a path lookup in the child,
// while we wait for its exec. -1 when it cannot be opened; the child then
// tries itself and reports why.
int nullDevice() {
  static const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd;
}

// Reports the errno of the failed step to the parent and ends the child.
// Through a pipe, not our shared memory: under the sanitizers vfork is a fork.
[[noreturn]] void failStep(int report) {
  const int error = errno;
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Runs in the vfork child, which shares our memory until its exec: system
// calls only, nothing that allocates or takes a lock. A failed step writes
// its errno into `report` (close-on-exec, so a successful exec leaves it
// silent) and ends the child.
[[noreturn]] void runChild(const SpawnPlan& plan, const sigset_t& reset, pid_t parent, int nul, int report) {
  const auto fail = [report] { failStep(report); };
#ifdef __linux__
  if (plan.dieWithParent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    // The parent may have gone before the death signal was armed.
    if (::getppid() != parent) ::_exit(127);
  }
#else
  (void)parent;
#endif
  if (plan.newProcessGroup && ::setpgid(0, 0) != 0) fail();
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) {
    if (sigismember(&reset, number) == 1) ::sigaction(number, &byDefault, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (plan.workingDirectory != nullptr && ::chdir(plan.workingDirectory) != 0) fail();
  if (nul < 0) nul = ::open("/dev/null", O_RDONLY);
  if (nul < 0) fail();
  if (nul == STDIN_FILENO) {
    if (::fcntl(STDIN_FILENO, F_SETFD, 0) != 0) fail();
  } else if (::dup2(nul, STDIN_FILENO) < 0) {
    fail();
  }
  if (::dup2(plan.stdoutFd, STDOUT_FILENO) < 0 || ::dup2(plan.stderrFd, STDERR_FILENO) < 0) fail();
  // Also descriptors that we inherited without close-on-exec.
  closeRange(STDERR_FILENO + 1, static_cast<unsigned>(report) - 1);
  closeRange(report + 1, ~0U);
  ::execve(plan.path, plan.argv, plan.envp);
  failStep(report);
}
}  // namespace

SpawnResult Spawn(const SpawnPlan& plan) {
  int reportFds[2];
  if (::pipe2(reportFds, O_CLOEXEC) != 0) return {-1, errno};
  UniqueFd reportRead(reportFds[0]);
  UniqueFd reportWrite(reportFds[1]);

  const sigset_t& reset = signalsToReset();
  // No handler may run in the child while it still shares our memory and
  // has not settled its signals.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = ::getpid();
  const int nul = nullDevice();
  const pid_t pid = ::vfork();
  if (pid == 0) runChild(plan, reset, parent, nul, reportWrite.Get());
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  reportWrite.Reset();
  if (pid < 0) return {-1, forkError};

  int childError = 0;
  ssize_t n = 0;
  while ((n = ::read(reportRead.Get(), &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof childError)) return {pid, 0};
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return {-1, childError};
}

}  // namespace platform::posix
