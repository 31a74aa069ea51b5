// Files and directories on POSIX. Every descriptor is opened close-on-exec,
// so a child started while a log file is open never inherits it, and
// without following a link or waiting on a FIFO: korvalen may run as root in
// a folder where others can plant either. Each call is made relative to a
// place (place.h): the current directory for the functions of platform.h,
// the held folder for a Folder's.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/platform/file_refusals.h"
#include "internal/platform/posix/descriptor.h"
#include "internal/platform/posix/place.h"
#include "internal/platform/private_file.h"
#include "internal/platform/platform.h"

namespace platform::posix {
namespace {
// The last element of a path: what a folder's file is named in it.
std::string lastElement(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class PosixFile : public File {
 public:
  PosixFile(UniqueFd fd, std::string path, Place place)
      : fd(std::move(fd)), path(std::move(path)), place(std::move(place)) {}

  base::WriteResult Write(std::string_view block) override {
    if (!fd.Valid()) return {0, closedError("write")};
    std::size_t done = 0;
    while (done < block.size()) {
      const ssize_t n = ::write(fd.Get(), block.data() + done, block.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return {done, PathError("write", path, errno)};
      }
      done += static_cast<std::size_t>(n);
    }
    return {done, {}};
  }

  base::Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
    if (!fd.Valid()) return {0, closedError("read")};
    for (;;) {
      const ssize_t n = ::read(fd.Get(), buffer, capacity);
      if (n >= 0) return {static_cast<std::size_t>(n), {}};
      if (errno != EINTR) return {0, PathError("read", path, errno)};
    }
  }

  base::Error Sync() override {
    if (!fd.Valid()) return closedError("sync");
    if (::fsync(fd.Get()) != 0) return PathError("fsync", path, errno);
    return {};
  }

  base::Error Close() override {
    if (!fd.Valid()) return closedError("close");
    if (::close(fd.Release()) != 0 && errno != EINTR) return PathError("close", path, errno);
    return {};
  }

  bool IsStillAt(const std::string& name) override {
    struct stat open {}, named {};
    if (!fd.Valid() || ::fstat(fd.Get(), &open) != 0) return true;
    if (open.st_nlink == 0) return false;
    const std::string looked = place.folder ? lastElement(name) : name;
    if (::fstatat(place.Fd(), looked.c_str(), &named, 0) != 0) return errno != ENOENT && errno != ENOTDIR;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
  }

 private:
  base::Error closedError(std::string_view op) const {
    return base::Error(std::string(op) + " " + path + ": file already closed");
  }

  UniqueFd fd;
  std::string path;
  Place place;  // where IsStillAt looks the name up
};

bool isLink(const Place& place, const std::string& name) {
  struct stat st {};
  return ::fstatat(place.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Why an open by name failed: a link met by O_NOFOLLOW (ELOOP) or by O_EXCL
// (EEXIST, a dangling one included) gets words of its own.
base::Error openError(const Place& place, const std::string& name, int errnoValue) {
  if ((errnoValue == ELOOP || errnoValue == EEXIST) && isLink(place, name)) {
    return platform::LinkInPlaceError(place.Show(name));
  }
  return PathError("open", place.Show(name), errnoValue);
}

// O_NONBLOCK keeps a FIFO from holding the open up; on a plain file, the
// only kind let through, it changes nothing.
base::Result<UniqueFd> openPlain(const Place& place, const std::string& name, int flags, mode_t mode = 0) {
  UniqueFd fd(::openat(place.Fd(), name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd.Valid()) return {UniqueFd(), openError(place, name, errno)};
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return {UniqueFd(), PathError("stat", place.Show(name), errno)};
  if (!S_ISREG(st.st_mode)) return {UniqueFd(), NotRegularFileError(place.Show(name))};
  return {std::move(fd), {}};
}

base::Result<std::unique_ptr<File>> openFile(const Place& place, const std::string& name, int flags) {
  auto [fd, err] = openPlain(place, name, flags | O_NOFOLLOW);
  if (err) return {nullptr, err};
  return {std::make_unique<PosixFile>(std::move(fd), place.Show(name), place), {}};
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path without its last element, or "" when it has none; trailing
// slashes do not count as an element.
std::string parentOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

int Place::Fd() const { return folder ? folder->Get() : AT_FDCWD; }

std::string Place::Show(const std::string& name) const {
  if (!folder || path.empty()) return name;
  return path.ends_with('/') ? path + name : path + "/" + name;
}

namespace {
PosixFileFacts factsOf(const struct stat& st) {
  return PosixFileFacts{.regular = S_ISREG(st.st_mode),
                        .owner = st.st_uid,
                        .self = ::geteuid(),
                        .mode = static_cast<std::uint32_t>(st.st_mode & 07777),
                        .links = static_cast<std::uint64_t>(st.st_nlink)};
}
}  // namespace

bool OwnPrivate(const struct stat& st) { return IsOwnPrivateFile(factsOf(st)); }

base::Result<std::optional<FileInfo>> StatAt(const Place& place, const std::string& name) {
  struct stat st {};
  if (::fstatat(place.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {std::nullopt, {}};
    return {std::nullopt, PathError("stat", place.Show(name), errno)};
  }
  return {FileInfo{.size = static_cast<std::int64_t>(st.st_size),
                   .mode = static_cast<std::uint32_t>(st.st_mode & 0777),
                   .isDirectory = S_ISDIR(st.st_mode),
                   .isRegular = S_ISREG(st.st_mode),
                   .isLink = S_ISLNK(st.st_mode),
                   .ours = st.st_uid == ::geteuid(),
                   .ownPrivate = OwnPrivate(st),
                   .ownNoOneElseWrites = IsOwnFileNoOneElseWrites(factsOf(st))},
          {}};
}

base::Result<std::unique_ptr<File>> OpenAppendAt(const Place& place, const std::string& name) {
  return openFile(place, name, O_WRONLY | O_APPEND);
}

base::Result<std::unique_ptr<File>> CreateAt(const Place& place, const std::string& name, std::uint32_t mode) {
  const mode_t perm = static_cast<mode_t>(mode & 07777);
  auto [fd, err] = openPlain(place, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, perm);
  if (err) return {nullptr, err};
  // The umask has cut the bits of the new file; the caller asked for these.
  ::fchmod(fd.Get(), perm);
  return {std::make_unique<PosixFile>(std::move(fd), place.Show(name), place), {}};
}

base::Result<std::unique_ptr<File>> OpenReadAt(const Place& place, const std::string& name) {
  return openFile(place, name, O_RDONLY);
}

base::Error RenameAt(const Place& place, const std::string& from, const std::string& to) {
  if (::renameat(place.Fd(), from.c_str(), place.Fd(), to.c_str()) == 0) return {};
  return PathError("rename", place.Show(from) + " " + place.Show(to), errno);
}

namespace {
// Read once, before any thread could make a file meanwhile: umask() can
// only be read by setting it.
const mode_t kUmask = [] {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}();

// The whole-file write's temporary file. O_EXCL has made a new plain file,
// so nothing is left to check; the mode is set again only where the umask
// cut it.
base::Result<UniqueFd> createTemporary(const Place& place, const std::string& name, mode_t mode) {
  UniqueFd fd(::openat(place.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd.Valid()) return {UniqueFd(), openError(place, name, errno)};
  if ((mode & kUmask) != 0) ::fchmod(fd.Get(), mode);
  return {std::move(fd), {}};
}

// Removes `name` only when it is a plain file or a link (which goes as
// itself): a device, FIFO or folder stays where it is.
base::Error removePlain(const Place& place, const std::string& name) {
  struct stat st {};
  if (::fstatat(place.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return PathError("stat", place.Show(name), errno);
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return NotRegularFileError(place.Show(name));
  if (::unlinkat(place.Fd(), name.c_str(), 0) != 0) return PathError("remove", place.Show(name), errno);
  return {};
}

base::Error writeAll(int fd, std::string_view content, const std::string& shown) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", shown, errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}
}  // namespace

base::Error ReplaceWholeAt(const Place& place, const std::string& name, std::string_view content, bool privateFile) {
  const std::string temporary = name + ".tmp";
  const mode_t mode = privateFile ? 0600 : 0644;
  // Always a new file: a reader may still be reading the one this replaces.
  auto [fd, err] = createTemporary(place, temporary, mode);
  if (err) {
    // Left by a korvalen killed mid-write, or planted: it goes, and the
    // create is tried once more.
    if (removePlain(place, temporary)) return err;
    auto retried = createTemporary(place, temporary, mode);
    if (retried.err) return retried.err;
    fd = std::move(retried.value);
  }
  base::Error writeErr = writeAll(fd.Get(), content, place.Show(temporary));
  if (::close(fd.Release()) != 0 && errno != EINTR && !writeErr) writeErr = PathError("close", place.Show(temporary), errno);
  if (writeErr) {
    ::unlinkat(place.Fd(), temporary.c_str(), 0);
    return writeErr;
  }
#ifdef RENAME_EXCHANGE
  // Swapped rather than renamed over: ext4 writes a file out to disk before
  // a rename over another. The old file (or a link planted at `name`) now
  // has the temporary name and goes, never followed; anything else is
  // swapped back, untouched.
  if (::renameat2(place.Fd(), temporary.c_str(), place.Fd(), name.c_str(), RENAME_EXCHANGE) == 0) {
    const base::Error kept = removePlain(place, temporary);
    if (!kept) return {};
    ::renameat2(place.Fd(), temporary.c_str(), place.Fd(), name.c_str(), RENAME_EXCHANGE);
    ::unlinkat(place.Fd(), temporary.c_str(), 0);
    return NotRegularFileError(place.Show(name));
  }
#endif
  // Nothing at `name` yet, or a system that cannot swap: a plain rename.
  // A folder is never renamed over; anything else is refused by the same
  // look first.
  struct stat st {};
  if (::fstatat(place.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    ::unlinkat(place.Fd(), temporary.c_str(), 0);
    return NotRegularFileError(place.Show(name));
  }
  base::Error renameErr = RenameAt(place, temporary, name);
  if (renameErr) ::unlinkat(place.Fd(), temporary.c_str(), 0);
  return renameErr;
}

base::Error RemoveAt(const Place& place, const std::string& name) {
  if (::unlinkat(place.Fd(), name.c_str(), 0) == 0) return {};
  const int unlinkErr = errno;
  if (::unlinkat(place.Fd(), name.c_str(), AT_REMOVEDIR) == 0) return {};
  // rmdir's reason is the better one, unless the path was no directory at all.
  const int rmdirErr = errno;
  return PathError("remove", place.Show(name), rmdirErr == ENOTDIR ? unlinkErr : rmdirErr);
}

base::Result<std::vector<DirectoryEntry>> ListAt(const Place& place, const std::string& name) {
  UniqueFd fd(::openat(place.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string path = place.folder && name == "." ? (place.path.empty() ? "." : place.path) : place.Show(name);
  if (!fd.Valid()) return {{}, PathError("open", path, errno)};
  DIR* dir = ::fdopendir(fd.Get());
  if (dir == nullptr) return {{}, PathError("fdopendir", path, errno)};
  fd.Release();  // the stream owns it now
  std::vector<DirectoryEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    bool directory = entry->d_type == DT_DIR;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      const bool seen = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      directory = seen && S_ISDIR(st.st_mode);
      regular = seen && S_ISREG(st.st_mode);
    }
    entries.push_back({std::string(entryName), directory, regular});
  }
  const int readErr = errno;
  ::closedir(dir);
  if (readErr != 0) return {{}, PathError("readdirent", path, readErr)};
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return {std::move(entries), {}};
}
}  // namespace platform::posix

namespace platform {
using posix::PathError;
using posix::Place;
using posix::UniqueFd;

base::Result<std::optional<FileInfo>> Stat(const std::string& path) { return posix::StatAt(Place{}, path); }

base::Result<std::unique_ptr<File>> OpenAppend(const std::string& path) { return posix::OpenAppendAt(Place{}, path); }

base::Result<std::unique_ptr<File>> Create(const std::string& path, std::uint32_t mode) {
  return posix::CreateAt(Place{}, path, mode);
}

base::Result<std::unique_ptr<File>> OpenRead(const std::string& path) { return posix::OpenReadAt(Place{}, path); }

base::Result<std::string> ReadWholeFile(const std::string& path, std::int64_t maxBytes) {
  auto [fd, err] = posix::openPlain(Place{}, path, O_RDONLY);
  // A folder is a slip of the operator, not a planted file: it fails as a
  // read of it would.
  if (err && posix::isDirectory(path)) return {"", PathError("read", path, EISDIR)};
  if (err) return {"", err};
  struct stat st {};
  if (::fstat(fd.Get(), &st) == 0 && st.st_size > maxBytes) {
    return {"", FileTooLargeError(path, static_cast<std::int64_t>(st.st_size), maxBytes)};
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {"", PathError("read", path, errno)};
    }
    content.append(buffer, static_cast<std::size_t>(n));
    // A file that grows while it is read stops at the limit all the same.
    if (static_cast<std::int64_t>(content.size()) > maxBytes) {
      return {"", FileTooLargeError(path, static_cast<std::int64_t>(content.size()), maxBytes)};
    }
  }
  return {std::move(content), {}};
}

base::Error Rename(const std::string& from, const std::string& to) { return posix::RenameAt(Place{}, from, to); }

base::Error Remove(const std::string& path) { return posix::RemoveAt(Place{}, path); }

base::Error ReplaceWhole(const std::string& path, std::string_view content, bool privateFile) {
  return posix::ReplaceWholeAt(Place{}, path, content, privateFile);
}

PathParts SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return path;
  std::string absolute(buffer);
  if (path.empty() || path == ".") return absolute;
  if (absolute.back() != '/') absolute += '/';
  return absolute + path;
}

base::Error MakeDirectories(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  const std::string parent = posix::parentOf(path);
  if (!parent.empty() && parent != path) {
    if (base::Error err = MakeDirectories(parent)) return err;
  }
  if (::mkdir(path.c_str(), 0755) == 0) return {};
  const int mkdirErr = errno;
  // Someone else may have made it in the meantime; that is what we wanted.
  if (posix::isDirectory(path)) return {};
  return PathError("mkdir", path, mkdirErr);
}

base::Result<std::vector<DirectoryEntry>> ListDirectory(const std::string& path) {
  return posix::ListAt(Place{}, path);
}

}  // namespace platform
