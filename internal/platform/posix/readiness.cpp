// The readiness protocol of Linux service managers: a few "KEY=value" lines
// in a datagram to the Unix socket that NOTIFY_SOCKET names, and the
// watchdog's interval that comes with it.
#include "internal/platform/posix/readiness.h"

#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "internal/platform/posix/descriptor.h"
#include "internal/platform/platform.h"

namespace platform {
namespace {
struct NotifyAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

// A path ("/run/...") or an abstract name ("@name", whose '@' stands for
// the leading zero byte). Anything else (unset, empty, too long, another
// kind of socket) means there is nobody to tell.
std::optional<NotifyAddress> notifyAddress() {
  const char* variable = std::getenv("NOTIFY_SOCKET");
  if (variable == nullptr) return std::nullopt;
  const std::size_t size = std::strlen(variable);
  NotifyAddress to;
  to.address.sun_family = AF_UNIX;
  const bool abstract = variable[0] == '@';
  if (size < 2 || (!abstract && variable[0] != '/')) return std::nullopt;
  // A path keeps its terminating zero byte; an abstract name has none.
  if (size + (abstract ? 0 : 1) > sizeof to.address.sun_path) return std::nullopt;
  std::memcpy(to.address.sun_path, variable, size);
  if (abstract) to.address.sun_path[0] = '\0';
  to.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + (abstract ? 0 : 1));
  return to;
}

// Read once, the first time asked (Init asks first): a stop may send from
// the signal thread while the run loop sends from the main one.
const std::optional<NotifyAddress>& notifyTarget() {
  static const std::optional<NotifyAddress> to = notifyAddress();
  return to;
}

const std::optional<std::chrono::microseconds>& watchdogInterval() {
  static const std::optional<std::chrono::microseconds> interval =
      posix::ParseWatchdog(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), ::getpid());
  return interval;
}

std::optional<std::int64_t> wholeNumber(const char* text) {
  std::int64_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, err] = std::from_chars(text, end, value);
  if (err != std::errc() || stop != end || text == end) return std::nullopt;
  return value;
}
}  // namespace

namespace posix {
void TakeNotifySocket() {
  notifyTarget();
  watchdogInterval();
  for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) ::unsetenv(name);
}

std::optional<std::chrono::microseconds> ParseWatchdog(const char* usec, const char* pid, std::int64_t ownPid) {
  if (usec == nullptr) return std::nullopt;
  const auto interval = wholeNumber(usec);
  if (!interval || *interval <= 0) return std::nullopt;
  if (pid != nullptr && wholeNumber(pid) != ownPid) return std::nullopt;
  // Longer is taken as a day: pinging more often than asked does no harm,
  // and the time arithmetic stays far from overflow.
  return std::min(std::chrono::microseconds(*interval), std::chrono::microseconds(std::chrono::hours(24)));
}
}  // namespace posix

std::optional<std::chrono::microseconds> WatchdogInterval() { return watchdogInterval(); }

void NotifyServiceManager(std::string_view state) {
  const auto& to = notifyTarget();
  if (!to) return;
  const posix::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) return;
  ::sendto(socket.Get(), state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
           reinterpret_cast<const sockaddr*>(&to->address), to->length);
}
}  // namespace platform
