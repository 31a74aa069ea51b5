// Files and directories on Windows, by wide paths. Files are opened so that
// other programs may read, rename and delete them while we write (an editor
// watching the log, a rotation started elsewhere), and without inheritance,
// so a child started meanwhile never holds them. A reparse point (symbolic
// link, junction, mount point) is opened as itself and then refused, never
// followed: korvalen may run as LocalSystem in a folder others can write to.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "internal/platform/file_refusals.h"
#include "internal/platform/windows/common.h"
#include "internal/platform/windows/private_rights.h"
#include "internal/platform/platform.h"

namespace platform {
namespace {
using win::PathError;
using win::UniqueHandle;
using win::Widen;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool isSlash(char c) { return c == '\\' || c == '/'; }
bool isNotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

class WinFile : public File {
 public:
  WinFile(UniqueHandle handle, std::string path) : handle(std::move(handle)), path(std::move(path)) {}

  base::WriteResult Write(std::string_view block) override {
    if (!handle.Valid()) return {0, closedError("write")};
    std::size_t done = 0;
    while (done < block.size()) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(block.size() - done, 1u << 30));
      // Offset all ones: at the end of the file as it is now, so a file that
      // another program also appends to never gets bytes overwritten.
      OVERLAPPED atEnd{};
      atEnd.Offset = 0xFFFFFFFF;
      atEnd.OffsetHigh = 0xFFFFFFFF;
      DWORD n = 0;
      if (!::WriteFile(handle.Get(), block.data() + done, want, &n, &atEnd)) {
        return {done, PathError("write", path, ::GetLastError())};
      }
      done += n;
    }
    return {done, {}};
  }

  base::Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
    if (!handle.Valid()) return {0, closedError("read")};
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(handle.Get(), buffer, want, &n, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return {0, {}};
      return {0, PathError("read", path, code)};
    }
    return {n, {}};
  }

  base::Error Sync() override {
    if (!handle.Valid()) return closedError("sync");
    if (!::FlushFileBuffers(handle.Get())) return PathError("flush", path, ::GetLastError());
    return {};
  }

  base::Error Close() override {
    if (!handle.Valid()) return closedError("close");
    if (!::CloseHandle(handle.Release())) return PathError("close", path, ::GetLastError());
    return {};
  }

  bool IsStillAt(const std::string& name) override {
    if (!handle.Valid()) return true;
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(handle.Get(), FileStandardInfo, &standard, sizeof standard) &&
        (standard.DeletePending || standard.NumberOfLinks == 0)) {
      return false;
    }
    BY_HANDLE_FILE_INFORMATION open{};
    if (!::GetFileInformationByHandle(handle.Get(), &open)) return true;
    // No access asked for: looking at the file must not get in the way of
    // anyone else's opening, renaming or deleting it.
    UniqueHandle named(::CreateFileW(Widen(name).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!named.Valid()) {
      // With no access asked for, only a deletion still pending (ours or
      // another file's under the name) is refused; either way the name no
      // longer leads to what we write.
      const DWORD code = ::GetLastError();
      return !isNotFound(code) && code != ERROR_ACCESS_DENIED;
    }
    BY_HANDLE_FILE_INFORMATION at{};
    if (!::GetFileInformationByHandle(named.Get(), &at)) return true;
    return at.dwVolumeSerialNumber == open.dwVolumeSerialNumber && at.nFileIndexHigh == open.nFileIndexHigh &&
           at.nFileIndexLow == open.nFileIndexLow;
  }

 private:
  base::Error closedError(std::string_view op) const {
    return base::Error(std::string(op) + " " + path + ": file already closed");
  }

  UniqueHandle handle;
  std::string path;
};

bool hasAttribute(const std::string& path, DWORD attribute) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & attribute);
}

enum class Links { Refuse, Follow };

base::Result<std::unique_ptr<File>> openFile(const std::string& path, DWORD access, DWORD disposition,
                                             DWORD attributes = FILE_ATTRIBUTE_NORMAL, Links links = Links::Refuse,
                                             void* descriptor = nullptr) {
  const DWORD flags = attributes | (links == Links::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // Not inheritable either way; a descriptor only says who may open the new file.
  SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
  UniqueHandle handle(::CreateFileW(Widen(path).c_str(), access, kShareAll, descriptor ? &security : nullptr,
                                    disposition, flags, nullptr));
  if (!handle.Valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS && hasAttribute(path, FILE_ATTRIBUTE_REPARSE_POINT)) {
      return {nullptr, LinkInPlaceError(path)};
    }
    // A folder opens only with backup semantics; without, it reads as a
    // refusal of access, which would send the operator the wrong way.
    if (code == ERROR_ACCESS_DENIED && hasAttribute(path, FILE_ATTRIBUTE_DIRECTORY)) {
      return {nullptr, NotRegularFileError(path)};
    }
    return {nullptr, PathError("open", path, code)};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.Get(), &info)) return {nullptr, PathError("stat", path, ::GetLastError())};
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return {nullptr, LinkInPlaceError(path)};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || ::GetFileType(handle.Get()) != FILE_TYPE_DISK) {
    return {nullptr, NotRegularFileError(path)};
  }
  return {std::make_unique<WinFile>(std::move(handle), path), {}};
}

// Whose the plain file at `path` is, read through a handle that asks only
// for its rights and follows no link.
win::FileOwnership ownershipAt(const std::string& path) {
  UniqueHandle handle(::CreateFileW(Widen(path).c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.Valid() ? win::OwnershipOf(handle.Get()) : win::FileOwnership{};
}

// The path without its last element; "" when there is none. A drive's root
// keeps its separator ("C:\").
std::string parentOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && isSlash(path[end - 1])) --end;
  std::size_t slash = end;
  while (slash > 0 && !isSlash(path[slash - 1])) --slash;
  if (slash == 0) return "";
  if (slash == 1) return path.substr(0, 1);
  if (slash == 3 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, slash - 1);
}
}  // namespace

base::Result<std::optional<FileInfo>> Stat(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = ::GetLastError();
    if (isNotFound(code)) return {std::nullopt, {}};
    return {std::nullopt, PathError("stat", path, code)};
  }
  const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // Windows has only the read-only flag; every user reads and writes alike.
  std::uint32_t mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (directory) mode |= 0111;
  const auto size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const win::FileOwnership ownership = directory || link ? win::FileOwnership{} : ownershipAt(path);
  return {FileInfo{.size = static_cast<std::int64_t>(size),
                   .mode = mode,
                   .isDirectory = directory,
                   .isRegular = !directory && !link,
                   .isLink = link,
                   .ours = true,
                   .ownPrivate = ownership.ownPrivate,
                   .ownNoOneElseWrites = ownership.ownNoOneElseWrites},
          {}};
}

base::Result<std::unique_ptr<File>> OpenAppend(const std::string& path) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
  return openFile(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_EXISTING);
}

base::Result<std::unique_ptr<File>> Create(const std::string& path, std::uint32_t mode) {
  const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  // Private to korvalen whatever the folder would pass on, as 0600 is.
  const win::PrivateRights rights;
  auto created = openFile(path, GENERIC_WRITE, CREATE_NEW, attributes, Links::Refuse, rights.Descriptor());
  // Wine takes the mode from the rights and drops the read-only flag; set
  // once more, it holds.
  if (!created.err && attributes == FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(Widen(path).c_str(), attributes);
  return created;
}

base::Result<std::unique_ptr<File>> OpenRead(const std::string& path) {
  return openFile(path, GENERIC_READ, OPEN_EXISTING);
}

base::Result<std::string> ReadWholeFile(const std::string& path, std::int64_t maxBytes) {
  auto [file, err] = openFile(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, Links::Follow);
  // A folder is a slip of the operator, not a planted file: it fails as a
  // read of it would.
  if (err && hasAttribute(path, FILE_ATTRIBUTE_DIRECTORY)) return {"", PathError("read", path, ERROR_INVALID_FUNCTION)};
  if (err) return {"", err};
  std::string content;
  char buffer[16384];
  for (;;) {
    auto [n, readErr] = file->Read(buffer, sizeof buffer);
    if (readErr) return {"", readErr};
    if (n == 0) break;
    content.append(buffer, n);
    // Read in pieces up to the limit rather than sized first: a file that
    // grows while it is read stops at the limit all the same.
    if (static_cast<std::int64_t>(content.size()) > maxBytes) {
      WIN32_FILE_ATTRIBUTE_DATA data{};
      std::int64_t size = static_cast<std::int64_t>(content.size());
      if (::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
        size = std::max<std::int64_t>(size, (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
      }
      return {"", FileTooLargeError(path, size, maxBytes)};
    }
  }
  file->Close();
  return {std::move(content), {}};
}

PathParts SplitPath(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator == std::string::npos) {
    // "C:x" names x in the current folder of drive C.
    if (path.size() >= 2 && path[1] == ':') return {path.substr(0, 2), path.substr(2)};
    return {"", path};
  }
  const bool root = separator == 0 || (separator == 2 && path[1] == ':');
  return {path.substr(0, root ? separator + 1 : separator), path.substr(separator + 1)};
}

std::string AbsolutePath(const std::string& path) {
  const std::wstring wide = Widen(path.empty() ? "." : path);
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (written == 0 || written >= size) return path;
  full.resize(written);
  return win::Narrow(full);
}

base::Error Rename(const std::string& from, const std::string& to) {
  if (::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  return PathError("rename", from + " " + to, ::GetLastError());
}

namespace {
// Puts the open file `handle` in place of `to`, with the POSIX rule that a
// reader who has `to` open keeps reading the old file. False where the
// system has no such rename (before Windows 10 1709, and some emulations).
bool replaceOpen(HANDLE handle, const std::wstring& to) {
  // Named by the headers only for newer targets than ours: the class's
  // number, and the flags that its record keeps where the older one has
  // ReplaceIfExists.
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  const DWORD flags = kReplaceIfExists | kPosixSemantics;
  std::memcpy(buffer.data(), &flags, sizeof flags);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::copy(to.begin(), to.end(), info->FileName);
  return ::SetFileInformationByHandle(handle, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) != 0;
}
}  // namespace

base::Error ReplaceWhole(const std::string& path, std::string_view content, bool privateFile) {
  const std::string temporary = path + ".tmp";
  const win::PrivateRights rights;
  SECURITY_ATTRIBUTES security{sizeof security, privateFile ? rights.Descriptor() : nullptr, FALSE};
  const auto create = [&] {
    return UniqueHandle(::CreateFileW(Widen(temporary).c_str(), GENERIC_WRITE | DELETE, kShareAll, &security,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  };
  UniqueHandle file = create();
  if (!file.Valid()) {
    // Left by a korvalen killed mid-write, or planted (a link goes as
    // itself): it goes, and the create is tried once more.
    const DWORD code = ::GetLastError();
    if (Remove(temporary)) return PathError("open", temporary, code);
    file = create();
    if (!file.Valid()) return PathError("open", temporary, ::GetLastError());
  }
  for (std::size_t done = 0; done < content.size();) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
    if (!::WriteFile(file.Get(), content.data() + done, want, &n, nullptr)) {
      const DWORD code = ::GetLastError();
      file.Reset();
      Remove(temporary);
      return PathError("write", temporary, code);
    }
    done += n;
  }
  const std::wstring target = Widen(AbsolutePath(path));
  if (replaceOpen(file.Get(), target)) return {};
  file.Reset();
  // Without that rename, a reader holding the file makes the replacement
  // fail for the moment a read takes: it is tried again for a while.
  constexpr int kAttempts = 200;
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(Widen(temporary).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    const DWORD code = ::GetLastError();
    if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == kAttempts) {
      Remove(temporary);
      return PathError("rename", temporary + " " + path, code);
    }
    ::Sleep(1);
  }
}

base::Error Remove(const std::string& path) {
  const std::wstring wide = Widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (::RemoveDirectoryW(wide.c_str())) return {};
    return PathError("remove", path, ::GetLastError());
  }
  if (::DeleteFileW(wide.c_str())) return {};
  DWORD code = ::GetLastError();
  // A read-only file is ours to remove as on POSIX, where only the directory's
  // permissions count.
  if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) &&
      ::SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    if (::DeleteFileW(wide.c_str())) return {};
    code = ::GetLastError();
    ::SetFileAttributesW(wide.c_str(), attributes);
  }
  return PathError("remove", path, code);
}

base::Error MakeDirectories(const std::string& path) {
  const std::wstring wide = Widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return base::Error("mkdir " + path + ": not a directory");
  }
  const std::string parent = parentOf(path);
  if (!parent.empty() && parent != path) {
    if (base::Error err = MakeDirectories(parent)) return err;
  }
  if (::CreateDirectoryW(wide.c_str(), nullptr)) return {};
  const DWORD code = ::GetLastError();
  // Someone else may have made it in the meantime; that is what we wanted.
  const DWORD now = ::GetFileAttributesW(wide.c_str());
  if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return PathError("mkdir", path, code);
}

base::Result<std::vector<DirectoryEntry>> ListDirectory(const std::string& path) {
  const std::string dir = path.empty() ? "." : path;
  const std::string pattern = dir + (isSlash(dir.back()) ? "*" : "\\*");
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(Widen(pattern).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, 0);
  std::vector<DirectoryEntry> entries;
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // A drive's empty root has not even "." to match.
    if (code == ERROR_FILE_NOT_FOUND) return {std::move(entries), {}};
    return {{}, PathError("open", path, code)};
  }
  DWORD code = ERROR_NO_MORE_FILES;
  for (;;) {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      entries.push_back({win::Narrow(name), directory, !directory && !link});
    }
    if (!::FindNextFileW(search, &found)) {
      code = ::GetLastError();
      break;
    }
  }
  ::FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return {{}, PathError("readdir", path, code)};
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return {std::move(entries), {}};
}

}  // namespace platform
