// The folder lock on POSIX: flock(2) on the lock file. The kernel drops the
// lock with the last descriptor of the open file, so a killed korvalen
// leaves a file behind but no lock.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "internal/platform/posix/descriptor.h"
#include "internal/platform/platform.h"

namespace platform {
namespace {
using posix::PathError;
using posix::UniqueFd;

class PosixFolderLock : public FolderLock {
 public:
  explicit PosixFolderLock(UniqueFd fd) : fd(std::move(fd)) {}

 private:
  UniqueFd fd;
};

// The holder writes its id right after locking; a reader that comes in
// between finds nothing yet and reads 0.
std::int64_t readPid(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  std::int64_t pid = 0;
  if (n > 0) std::from_chars(text, text + n, pid);
  return pid;
}
}  // namespace

LockAttempt LockFolder(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.Valid()) return {nullptr, std::nullopt, PathError("open", path, errno)};
  while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return {nullptr, readPid(fd.Get()), {}};
    return {nullptr, std::nullopt, PathError("flock", path, errno)};
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // The id is for the operator and for a second korvalen's message; the lock
  // holds without it.
  if (::ftruncate(fd.Get(), 0) == 0) {
    [[maybe_unused]] const ssize_t ignored = ::pwrite(fd.Get(), pid.data(), pid.size(), 0);
  }
  return {std::make_unique<PosixFolderLock>(std::move(fd)), std::nullopt, {}};
}
}  // namespace platform
