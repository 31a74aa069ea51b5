#include "internal/platform/posix/process_group.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <thread>

#include "internal/platform/posix/descriptor.h"

namespace platform::posix {
namespace {
// From /proc/PID/stat: true when the process is in group `pgid` and not yet a
// zombie. The name in parentheses may hold anything, so the fields are read
// after its last ')': state, parent, group.
bool liveMember(const char* pid, pid_t pgid) {
  char path[64] = "/proc/";
  std::strncat(path, pid, 32);
  std::strcat(path, "/stat");
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  char buffer[512];
  const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
  if (n <= 0) return false;
  const std::string_view stat(buffer, static_cast<std::size_t>(n));
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 >= stat.size()) return false;
  const char state = stat[close + 2];
  if (state == 'Z' || state == 'X') return false;
  auto rest = stat.substr(close + 4);                // "PPID PGRP ..."
  rest = rest.substr(std::min(rest.find(' '), rest.size()) + 1);
  pid_t group = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), group);
  return group == pgid;
}

// Linux only: one pass over /proc. Without /proc every member counts as alive.
bool anyLiveMember(pid_t pgid) {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return true;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (liveMember(entry->d_name, pgid)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}
}  // namespace

bool GroupAlive(pid_t pgid) {
  if (::kill(-pgid, 0) != 0 && errno == ESRCH) return false;
  return anyLiveMember(pgid);
}

bool AwaitGroupEnd(pid_t pgid, std::chrono::steady_clock::time_point deadline) {
  // A killed process is usually gone within a millisecond; the pause grows
  // so that one that lingers costs little.
  auto pause = std::chrono::microseconds(200);
  while (GroupAlive(pgid)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace platform::posix
