#include "internal/platform/posix/children.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace platform::posix {
namespace {
struct Registry {
  std::mutex mu;
  std::condition_variable changed;
  std::set<pid_t> owned;         // guarded by mu
  unsigned long launches = 0;    // guarded by mu
};

// Never destroyed: the reaper thread may outlive main's return.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

bool adoptsOrphans() {
  if (::getpid() == 1) return true;
#ifdef __linux__
  int subreaper = 0;
  if (::prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0) return true;
#endif
  return false;
}

// Looks at the first ended child without reaping it. Another's child is
// reaped at once; one of ours is left to its Wait, and the reaper waits for
// that before it looks again, since the system shows the same child first
// until it is gone.
[[noreturn]] void reapAdopted() {
  Registry& r = registry();
  for (;;) {
    unsigned long launchesSeen = 0;
    {
      std::lock_guard lock(r.mu);
      launchesSeen = r.launches;
    }
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      // No child at all, so nothing to adopt either until we launch again.
      std::unique_lock lock(r.mu);
      r.changed.wait(lock, [&] { return r.launches != launchesSeen; });
      continue;
    }
    const pid_t pid = info.si_pid;
    std::unique_lock lock(r.mu);
    if (r.owned.count(pid) == 0) {
      ::waitpid(pid, nullptr, WNOHANG);
      continue;
    }
    r.changed.wait(lock, [&] { return r.owned.count(pid) == 0; });
  }
}
}  // namespace

pid_t LaunchOwned(const std::function<pid_t()>& spawn) {
  static const bool reaping = [] {
    if (!adoptsOrphans()) return false;
    std::thread(reapAdopted).detach();
    return true;
  }();
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  const pid_t pid = spawn();
  if (reaping && pid > 0) {
    r.owned.insert(pid);
    ++r.launches;
    r.changed.notify_all();
  }
  return pid;
}

void Disown(pid_t pid) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (r.owned.erase(pid) != 0) r.changed.notify_all();
}

}  // namespace platform::posix
