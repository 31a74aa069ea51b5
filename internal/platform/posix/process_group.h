#pragma once
#include <sys/types.h>

#include <chrono>

namespace platform::posix {

// Whether a process of group `pgid` is still alive. A zombie does not count:
// it has already let go of its files and sockets, and who reaps it (init,
// often seconds later) is not ours to wait for.
bool GroupAlive(pid_t pgid);

// Polls GroupAlive, with short sleeps, until the group is gone or `deadline`
// has passed; false when it was still alive then.
bool AwaitGroupEnd(pid_t pgid, std::chrono::steady_clock::time_point deadline);

}  // namespace platform::posix
