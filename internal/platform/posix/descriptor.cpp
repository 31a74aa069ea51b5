#include "internal/platform/posix/descriptor.h"

#include <string.h>
#include <unistd.h>

namespace platform::posix {

void UniqueFd::Reset(int other) {
  // No retry on EINTR: on Linux the descriptor is gone whatever close says,
  // and a second close could hit a descriptor another thread just opened.
  if (fd >= 0) ::close(fd);
  fd = other;
}

std::string SystemMessage(int errnoValue) {
  char buffer[256];
  // The GNU strerror_r returns either our buffer or a static text.
  return ::strerror_r(errnoValue, buffer, sizeof buffer);
}

base::Error PathError(std::string_view op, std::string_view path, int errnoValue) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(SystemMessage(errnoValue));
  return base::Error(std::move(text));
}

}  // namespace platform::posix
