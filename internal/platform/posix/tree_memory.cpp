/*
 * Adds up the resident memory of a process tree from one pass over /proc. The pass records parent,
 * group and page count of the processes it can read; a walk then starts from the root and its
 * group and follows the parent links downwards. The records are not taken at one instant, so the
 * sum is approximate while processes come and go.
 */
#include "internal/platform/posix/tree_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/platform/posix/descriptor.h"

namespace platform::posix {
namespace {
struct ProcessFacts {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  std::int64_t residentPages = 0;
};

// /proc/N/stat: "pid (comm) state ppid pgrp ... rss ...", the name in
// parentheses possibly holding blanks and parentheses itself, so the fields
// are counted from the last ')'. rss is field 24.
bool readFacts(pid_t pid, ProcessFacts& facts) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return false;
  char buffer[1024];
  const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer - 1);
  if (n <= 0) return false;
  buffer[n] = '\0';
  const std::string text(buffer, static_cast<std::size_t>(n));
  const auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  // Counting starts after the name, so fields[0] is field 3 (the state) and field N sits at index
  // N - 3: parent at 1, group at 2, rss at 21, hence the 22 needed.
  std::vector<std::string> fields;
  std::size_t at = close + 1;
  while (at < text.size() && fields.size() < 22) {
    while (at < text.size() && text[at] == ' ') ++at;
    const auto end = text.find(' ', at);
    fields.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end;
  }
  if (fields.size() < 22) return false;
  facts.pid = pid;
  facts.parent = static_cast<pid_t>(std::atol(fields[1].c_str()));
  facts.group = static_cast<pid_t>(std::atol(fields[2].c_str()));
  facts.residentPages = std::atoll(fields[21].c_str());
  return true;
}

std::vector<ProcessFacts> allProcesses() {
  std::vector<ProcessFacts> all;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return all;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not wholly a positive number, such as self or meminfo.
    if (pid <= 0 || *end != '\0') continue;
    ProcessFacts facts;
    if (readFacts(static_cast<pid_t>(pid), facts)) all.push_back(facts);
  }
  ::closedir(dir);
  return all;
}
}  // namespace

std::int64_t TreeResidentBytes(pid_t root) {
  const std::vector<ProcessFacts> all = allProcesses();
  std::unordered_multimap<pid_t, std::size_t> children;
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < all.size(); ++i) {
    children.emplace(all[i].parent, i);
    // Group members are starting points too, because one whose parent has exited is reparented and
    // can no longer be reached from the root.
    if (all[i].pid == root || all[i].group == root) pending.push_back(i);
  }
  std::unordered_set<pid_t> counted;
  std::int64_t pages = 0;
  while (!pending.empty()) {
    const ProcessFacts& facts = all[pending.back()];
    pending.pop_back();
    // A process can be both a starting point and a descendant, so only its first visit counts;
    // this also ends the walk should the records form a loop.
    if (!counted.insert(facts.pid).second) continue;
    pages += facts.residentPages;
    const auto [first, last] = children.equal_range(facts.pid);
    for (auto it = first; it != last; ++it) pending.push_back(it->second);
  }
  return pages * ::sysconf(_SC_PAGESIZE);
}
}  // namespace platform::posix
