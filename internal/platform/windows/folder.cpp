// The folder of korvalen's files on Windows: held open without delete
// sharing, so that it (and every folder above it) can be neither renamed nor
// removed while korvalen runs, and its names reached by path beneath it.
#include "internal/platform/folder.h"

#include <windows.h>

#include "internal/platform/windows/common.h"

namespace platform {
namespace {
using win::UniqueHandle;

class WinFolder : public Folder {
 public:
  WinFolder(UniqueHandle held, std::string path) : held(std::move(held)), path(std::move(path)) {}

  std::string PathOf(const std::string& name) const override {
    if (path.empty()) return name;
    const char last = path.back();
    return last == '\\' || last == '/' ? path + name : path + "\\" + name;
  }
  base::Result<std::optional<FileInfo>> Stat(const std::string& name) override { return platform::Stat(PathOf(name)); }
  base::Result<std::unique_ptr<File>> OpenAppend(const std::string& name) override {
    return platform::OpenAppend(PathOf(name));
  }
  base::Result<std::unique_ptr<File>> Create(const std::string& name, std::uint32_t mode) override {
    return platform::Create(PathOf(name), mode);
  }
  // By path: the folder is held, so nothing can take its place.
  base::Error ReplaceWhole(const std::string& name, std::string_view content, bool privateFile) override {
    return platform::ReplaceWhole(PathOf(name), content, privateFile);
  }
  base::Result<std::unique_ptr<File>> OpenRead(const std::string& name) override {
    return platform::OpenRead(PathOf(name));
  }
  base::Error Rename(const std::string& from, const std::string& to) override {
    return platform::Rename(PathOf(from), PathOf(to));
  }
  base::Error Remove(const std::string& name) override { return platform::Remove(PathOf(name)); }
  base::Result<std::vector<DirectoryEntry>> List() override { return ListDirectory(path.empty() ? "." : path); }
  LockAttempt Lock(const std::string& name) override { return LockFolder(PathOf(name)); }

 private:
  const UniqueHandle held;  // keeps the folder where it is
  const std::string path;
};
}  // namespace

base::Result<std::shared_ptr<Folder>> OpenFolder(const std::string& path) {
  const std::string opened = path.empty() ? "." : path;
  // Backup semantics open a folder; no access beyond seeing it is asked for.
  UniqueHandle held(::CreateFileW(win::Widen(opened).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!held.Valid()) return {nullptr, win::PathError("open", opened, ::GetLastError())};
  return {std::make_shared<WinFolder>(std::move(held), path), {}};
}
}  // namespace platform
