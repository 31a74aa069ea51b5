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
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "internal/platform/file_refusals.h"
#include "internal/platform/lock_notes.h"
#include "internal/platform/lock_trust.h"
#include "internal/platform/posix/descriptor.h"
#include "internal/platform/posix/place.h"
#include "internal/platform/platform.h"

namespace platform::posix {
namespace {

class PosixFolderLock : public FolderLock {
 public:
  PosixFolderLock(UniqueFd fd, std::string content) : fd(std::move(fd)), content(std::move(content)) {}

  // Appended past what is there: a reader sees the id, then the notes.
  void AddNote(const std::string& line) override {
    std::lock_guard lock(mu);
    const std::string text = line + "\n";
    const auto at = static_cast<off_t>(content.size());
    if (::pwrite(fd.Get(), text.data(), text.size(), at) == static_cast<ssize_t>(text.size())) content += text;
  }

 private:
  UniqueFd fd;
  std::mutex mu;
  std::string content;  // guarded by mu: what the file holds
};

// The whole (short) file.
std::string readAll(int fd) {
  char text[512] = {};
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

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
  // The id is for the operator, a second korvalen's message and the
  // requests of -restart and -reload; the lock holds without it.
  if (::ftruncate(fd.Get(), 0) == 0) {
    [[maybe_unused]] const ssize_t ignored = ::pwrite(fd.Get(), pid.data(), pid.size(), 0);
  }
  return {std::make_unique<PosixFolderLock>(std::move(fd), pid), std::nullopt, {}};
}

// The whole of a file of /proc, which stat calls empty.
std::string readProc(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Whether the process the lock file names is korvalen's own, by what the
// kernel says rather than what the file says (see lock_trust.h).
bool trusted(const struct stat& st, std::int64_t named) {
  PosixLockFacts facts{.file = {.regular = S_ISREG(st.st_mode),
                                .owner = st.st_uid,
                                .mode = static_cast<std::uint32_t>(st.st_mode & 07777),
                                .links = static_cast<std::uint64_t>(st.st_nlink)},
                       .named = named,
                       .holder = FlockHolder(readProc("/proc/locks"), major(st.st_dev), minor(st.st_dev), st.st_ino),
                       .holderAccount = std::nullopt};
  if (facts.holder == named) facts.holderAccount = EffectiveUid(readProc("/proc/" + std::to_string(named) + "/status"));
  return TrustsLock(facts);
}

// A shared lock that is granted means nobody holds the exclusive one; it is
// given back at once, with the descriptor. A holder is named only when the
// file and the kernel's list of locks agree on it.
base::Result<std::optional<LockHolder>> findLockHolder(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) {
    const int openErr = errno;
    if (openErr == ENOENT) return {std::nullopt, {}};
    if (openErr == ELOOP) return {std::nullopt, LinkInPlaceError(path)};
    return {std::nullopt, PathError("open", path, openErr)};
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return {std::nullopt, PathError("stat", path, errno)};
  if (!S_ISREG(st.st_mode)) return {std::nullopt, {}};
  while (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return {std::nullopt, PathError("flock", path, errno)};
    std::optional<LockHolder> holder = ReadLockNotes(readAll(fd.Get()));
    if (!holder || !trusted(st, holder->pid)) return {std::nullopt, {}};
    return {std::move(holder), {}};
  }
  return {std::nullopt, {}};
}
}  // namespace platform::posix

namespace platform {
LockAttempt LockFolder(const std::string& path) { return posix::LockAt(posix::Place{}, path); }

std::int64_t OwnPid() { return ::getpid(); }

base::Result<std::optional<std::int64_t>> LockHeldBy(const std::string& path) {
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

base::Result<std::optional<LockHolder>> FindLockHolder(const std::string& path) { return posix::findLockHolder(path); }
}  // namespace platform
