// The folder lock on Windows: LockFileEx on one byte far past the end of the
// lock file. Windows drops the lock with the handle, also when the process is
// killed, so a stale lock file never blocks. The locked byte lies beyond the
// id we write, so a second korvalen can still read whose lock it met.
#include <windows.h>

#include <charconv>
#include <string>

#include "internal/platform/windows/common.h"
#include "internal/platform/platform.h"

namespace platform {
namespace {
using win::PathError;
using win::UniqueHandle;

constexpr DWORD kLockedByteHigh = 0x100;  // offset 2^40

class WinFolderLock : public FolderLock {
 public:
  explicit WinFolderLock(UniqueHandle handle) : handle(std::move(handle)) {}

 private:
  UniqueHandle handle;
};

OVERLAPPED at(DWORD high) {
  OVERLAPPED where{};
  where.OffsetHigh = high;
  return where;
}

// The holder writes its id right after locking; a reader that comes in
// between finds nothing yet and reads 0.
std::int64_t readPid(HANDLE file) {
  char text[32] = {};
  DWORD n = 0;
  OVERLAPPED start = at(0);
  std::int64_t pid = 0;
  if (::ReadFile(file, text, sizeof text - 1, &n, &start) && n > 0) std::from_chars(text, text + n, pid);
  return pid;
}
}  // namespace

LockAttempt LockFolder(const std::string& path) {
  // Shared for reading and writing so that a second korvalen can open it,
  // find the lock taken and read the id; no security attributes, so no child
  // inherits the handle.
  UniqueHandle file(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
  if (!file.Valid()) return {nullptr, std::nullopt, PathError("open", path, ::GetLastError())};
  OVERLAPPED locked = at(kLockedByteHigh);
  if (!::LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &locked)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION) return {nullptr, readPid(file.Get()), {}};
    return {nullptr, std::nullopt, PathError("lock", path, code)};
  }
  // The id is for the operator and for a second korvalen's message; the lock
  // holds without it.
  const std::string pid = std::to_string(::GetCurrentProcessId()) + "\r\n";
  if (::SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN) == 0 && ::SetEndOfFile(file.Get())) {
    DWORD written = 0;
    OVERLAPPED start = at(0);
    ::WriteFile(file.Get(), pid.data(), static_cast<DWORD>(pid.size()), &written, &start);
  }
  return {std::make_unique<WinFolderLock>(std::move(file)), std::nullopt, {}};
}
}  // namespace platform
