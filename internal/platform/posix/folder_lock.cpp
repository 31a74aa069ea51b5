// The folder lock on POSIX: flock(2) on the lock file. The kernel drops the
// lock with the last descriptor of the open file, so a killed korvalen
// leaves a file behind but no lock. flock works on a descriptor opened for
// reading alone, so whoever can open the file can hold the lock: it is
// 0600 and ours, never a file that someone else made.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "internal/platform/file_refusals.h"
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

// A file made by another account (or a FIFO, or a second name of some other
// file) is taken away and a new one made: its maker could hold it open and
// lock us out. An own file left readable by an older korvalen is narrowed.
// Made again at most a few times, should someone keep planting files.
base::Result<UniqueFd> openOwnLockFile(const std::string& path) {
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
      const int openErr = errno;
      struct stat link {};
      if (openErr == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        return {UniqueFd(), LinkInPlaceError(path)};
      }
      return {UniqueFd(), PathError("open", path, openErr)};
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return {UniqueFd(), PathError("stat", path, errno)};
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1) {
      if ((st.st_mode & 07777) != 0600) ::fchmod(fd.Get(), 0600);
      return {std::move(fd), {}};
    }
    fd.Reset();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return {UniqueFd(), PathError("remove", path, errno)};
  }
  return {UniqueFd(), PathError("open", path, EEXIST)};
}
}  // namespace

LockAttempt LockFolder(const std::string& path) {
  auto [fd, openErr] = openOwnLockFile(path);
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
std::int64_t OwnPid() { return ::getpid(); }

base::Result<std::optional<std::int64_t>> LockHolder(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) {
    const int openErr = errno;
    if (openErr == ENOENT) return {std::nullopt, {}};
    struct stat link {};
    if (openErr == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return {std::nullopt, LinkInPlaceError(path)};
    }
    return {std::nullopt, PathError("open", path, openErr)};
  }
  // A shared lock conflicts only with the holder's exclusive one, and is
  // given back at once.
  while (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return {readPid(fd.Get()), {}};
    return {std::nullopt, PathError("flock", path, errno)};
  }
  ::flock(fd.Get(), LOCK_UN);
  return {std::nullopt, {}};
}
}  // namespace platform
