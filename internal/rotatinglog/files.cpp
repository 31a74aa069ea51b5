#include "internal/rotatinglog/files.h"

namespace rotatinglog {
base::Result<std::optional<platform::FileInfo>> FileSystem::Stat(const std::string& path) {
  return platform::Stat(path);
}

base::Result<std::unique_ptr<platform::File>> FileSystem::OpenAppend(const std::string& path) {
  return platform::OpenAppend(path);
}

base::Result<std::unique_ptr<platform::File>> FileSystem::Create(const std::string& path,
                                                                 std::uint32_t mode) {
  return platform::Create(path, mode);
}

base::Result<std::unique_ptr<platform::File>> FileSystem::OpenRead(const std::string& path) {
  return platform::OpenRead(path);
}

base::Error FileSystem::Rename(const std::string& from, const std::string& to) {
  return platform::Rename(from, to);
}

base::Error FileSystem::Remove(const std::string& path) { return platform::Remove(path); }

base::Error FileSystem::MakeDirectories(const std::string& path) {
  return platform::MakeDirectories(path);
}

base::Result<std::vector<platform::DirectoryEntry>> FileSystem::ListDirectory(
    const std::string& path) {
  return platform::ListDirectory(path);
}
}  // namespace rotatinglog
