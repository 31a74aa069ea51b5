// Requests to a running korvalen on POSIX: the signals it subscribes.
#include <errno.h>
#include <signal.h>

#include <string>

#include "internal/platform/platform.h"
#include "internal/platform/posix/descriptor.h"

namespace platform {
base::Error SendRequest(const std::string&, const LockHolder& holder, Request request) {
  const int number = request == Request::Restart ? SIGUSR1 : SIGHUP;
  if (::kill(static_cast<pid_t>(holder.pid), number) == 0) return {};
  return base::Error("kill " + std::to_string(holder.pid) + ": " + posix::SystemMessage(errno));
}
base::Error ListenForRequests() { return {}; }

// -reload sends SIGHUP too: nothing tells the two apart.
ReloadAsker ReloadAskedBy() { return {"SIGHUP", true}; }
}  // namespace platform
