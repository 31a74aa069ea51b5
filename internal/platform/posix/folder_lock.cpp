// The folder lock on POSIX: flock(2) on the lock file. The kernel drops the
// lock with the last descriptor of the open file, so a killed korvalen
// leaves a file behind but no lock. flock works on a descriptor opened for
// reading alone, so whoever can open the file can hold the lock: it is
// 0600, ours and of one name, never a file that someone else made or could
// have opened.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "internal/platform/file_refusals.h"
#include "internal/platform/posix/descriptor.h"
#include "internal/platform/posix/place.h"
#include "internal/platform/platform.h"

namespace platform::posix {
namespace {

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

// A file that is not our own private one (another account's, a FIFO, a
// second name of some other file, or ours left readable by an older
// korvalen) is taken away and a new one made: whoever could open it may hold
// a descriptor already and lock us out with it. Made again at most a few
// times, should someone keep planting files.
base::Result<UniqueFd> openOwnLockFile(const Place& place, const std::string& name) {
  const std::string path = place.Show(name);
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    UniqueFd fd(::openat(place.Fd(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                         0600));
    if (!fd.Valid()) {
      const int openErr = errno;
      struct stat link {};
      if (openErr == ELOOP && ::fstatat(place.Fd(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(link.st_mode)) {
        return {UniqueFd(), LinkInPlaceError(path)};
      }
      return {UniqueFd(), PathError("open", path, openErr)};
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return {UniqueFd(), PathError("stat", path, errno)};
    if (OwnPrivate(st)) return {std::move(fd), {}};
    fd.Reset();
    if (::unlinkat(place.Fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
      return {UniqueFd(), PathError("remove", path, errno)};
    }
  }
  return {UniqueFd(), PathError("open", path, EEXIST)};
}
}  // namespace

LockAttempt LockAt(const Place& place, const std::string& name) {
  const std::string path = place.Show(name);
  auto [fd, openErr] = openOwnLockFile(place, name);
  if (openErr) return {nullptr, std::nullopt, openErr};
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
}  // namespace platform::posix

namespace platform {
LockAttempt LockFolder(const std::string& path) { return posix::LockAt(posix::Place{}, path); }

std::int64_t OwnPid() { return ::getpid(); }

base::Result<std::optional<std::int64_t>> LockHolder(const std::string& path) {
  posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) {
    const int openErr = errno;
    if (openErr == ENOENT) return {std::nullopt, {}};
    struct stat link {};
    if (openErr == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return {std::nullopt, LinkInPlaceError(path)};
    }
    return {std::nullopt, posix::PathError("open", path, openErr)};
  }
  // A shared lock conflicts only with the holder's exclusive one, and is
  // given back at once.
  while (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return {posix::readPid(fd.Get()), {}};
    return {std::nullopt, posix::PathError("flock", path, errno)};
  }
  ::flock(fd.Get(), LOCK_UN);
  return {std::nullopt, {}};
}
}  // namespace platform
