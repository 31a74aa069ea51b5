// The folder lock on Windows: LockFileEx on one byte far past the end of the
// lock file. Windows drops the lock with the handle, also when the process is
// killed, so a stale lock file never blocks. The locked byte lies beyond the
// id we write, so a second korvalen can still read whose lock it met.
// Whoever may open the file may take the byte lock, so the file's rights
// admit only SYSTEM, Administrators and the account korvalen runs as, and
// nobody may write it while we hold it.
#include <windows.h>

#include <charconv>
#include <mutex>
#include <string>

#include "internal/platform/lock_notes.h"
#include "internal/platform/lock_trust.h"
#include "internal/platform/windows/common.h"
#include "internal/platform/windows/private_rights.h"
#include "internal/platform/windows/requests.h"
#include "internal/platform/platform.h"

namespace platform {
namespace {
using win::PathError;
using win::UniqueHandle;

constexpr DWORD kLockedByteHigh = 0x100;  // offset 2^40

OVERLAPPED at(DWORD high, DWORD low = 0) {
  OVERLAPPED where{};
  where.OffsetHigh = high;
  where.Offset = low;
  return where;
}

class WinFolderLock : public FolderLock {
 public:
  WinFolderLock(UniqueHandle handle, std::string content) : handle(std::move(handle)), content(std::move(content)) {}

  // Appended past what is there: a reader sees the id, then the notes.
  void AddNote(const std::string& line) override {
    std::lock_guard lock(mu);
    const std::string text = line + "\r\n";
    DWORD written = 0;
    OVERLAPPED end = at(0, static_cast<DWORD>(content.size()));
    if (::WriteFile(handle.Get(), text.data(), static_cast<DWORD>(text.size()), &written, &end) &&
        written == text.size()) {
      content += text;
    }
  }

 private:
  UniqueHandle handle;
  std::mutex mu;
  std::string content;  // guarded by mu: what the file holds
};

// The whole (short) file.
std::string readAll(HANDLE file) {
  char text[512] = {};
  DWORD n = 0;
  OVERLAPPED start = at(0);
  if (!::ReadFile(file, text, sizeof text, &n, &start)) return {};
  return std::string(text, n);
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

// Someone holds the file open without sharing writes: a running korvalen.
// The id is read through a handle that asks for no more than reading.
std::int64_t readPidShared(const std::string& path) {
  UniqueHandle file(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return file.Valid() ? readPid(file.Get()) : 0;
}
// Whether the korvalen the lock file names may be asked (see lock_trust.h):
// the file is korvalen's own, and a service it names runs in the process it
// names. No one can tell who holds a byte of a file, but only korvalen's
// own account can have opened its own private file.
bool trusted(HANDLE file, const LockHolder& holder) {
  const std::optional<WindowsFileFacts> facts = win::FileFacts(file);
  if (!facts) return false;
  return TrustsLock(WindowsLockFacts{.asCaller = *facts,
                                     .holderAccount = win::ProcessAccount(holder.pid),
                                     .named = holder.pid,
                                     .service = !holder.service.empty(),
                                     .servicePid = holder.service.empty() ? 0 : win::ServiceProcessId(holder.service)});
}
}  // namespace

LockAttempt LockFolder(const std::string& path) {
  // Shared for reading only, so that a second korvalen can open it and read
  // the id but nobody can write it; the handle is not inheritable, so no
  // child holds it.
  const win::PrivateRights rights;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, rights.Descriptor(), FALSE};
  UniqueHandle file(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ,
                                  &attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
  if (!file.Valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SHARING_VIOLATION) return {nullptr, readPidShared(path), {}};
    return {nullptr, std::nullopt, PathError("open", path, code)};
  }
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file.Get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return {nullptr, std::nullopt, LinkInPlaceError(path)};
  }
  // A lock file left by an older korvalen, or made by someone else, gets
  // the same rights as a new one.
  if (existed && !win::IsOwnPrivate(file.Get())) rights.ApplyTo(file.Get());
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
  return {std::make_unique<WinFolderLock>(std::move(file), pid), std::nullopt, {}};
}

// A shared lock of the byte that is granted means nobody holds it; it is
// given back at once. The handle asks for reading alone, which the holder
// shares.
base::Result<std::optional<LockHolder>> FindLockHolder(const std::string& path) {
  UniqueHandle file(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {std::nullopt, {}};
    return {std::nullopt, PathError("open", path, code)};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file.Get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return {std::nullopt, LinkInPlaceError(path)};
  }
  OVERLAPPED locked = at(kLockedByteHigh);
  if (::LockFileEx(file.Get(), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &locked)) {
    ::UnlockFileEx(file.Get(), 0, 1, 0, &locked);
    return {std::nullopt, {}};
  }
  const DWORD code = ::GetLastError();
  if (code != ERROR_LOCK_VIOLATION) return {std::nullopt, PathError("lock", path, code)};
  std::optional<LockHolder> holder = ReadLockNotes(readAll(file.Get()));
  if (!holder || !trusted(file.Get(), *holder)) return {std::nullopt, {}};
  return {std::move(holder), {}};
}
std::int64_t OwnPid() { return ::GetCurrentProcessId(); }

base::Result<std::optional<std::int64_t>> LockHeldBy(const std::string& path) {
  // Read access only, every sharing allowed: the holder's own handle shares
  // reading and keeps writing, so this open meets no conflict.
  UniqueHandle file(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {std::nullopt, {}};
    return {std::nullopt, PathError("open", path, code)};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file.Get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return {std::nullopt, LinkInPlaceError(path)};
  }
  // A shared lock on the holder's byte conflicts only with its exclusive
  // one, and is given back at once.
  OVERLAPPED locked = at(kLockedByteHigh);
  if (!::LockFileEx(file.Get(), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &locked)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION) return {readPid(file.Get()), {}};
    return {std::nullopt, PathError("lock", path, code)};
  }
  OVERLAPPED unlocked = at(kLockedByteHigh);
  ::UnlockFileEx(file.Get(), 0, 1, 0, &unlocked);
  return {std::nullopt, {}};
}
}  // namespace platform
