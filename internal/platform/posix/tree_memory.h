#pragma once
#include <sys/types.h>

#include <cstdint>

namespace platform::posix {

// Resident bytes of `root`, of every member of the process group it leads
// and of every descendant of either, read from /proc. A process that ends
// while it is read counts for nothing; zombies hold no memory. 0 without a
// /proc (not Linux).
std::int64_t TreeResidentBytes(pid_t root);

}  // namespace platform::posix
