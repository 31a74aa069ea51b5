/*
 * Passes the file operations of the log writer and its clean-up on to the platform, by full path
 * in the base class and by bare name inside one opened folder in the derived class. Results and
 * errors go back as they come, and nothing is kept between calls except the folder.
 */
#include "internal/rotatinglog/files.h"

#include "internal/rotatinglog/backup_name.h"

namespace rotatinglog {
// A missing file can come back as success with an empty optional, so callers check both, as
// compressFile does.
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

namespace {
// Relies on prefix and extension together giving back the whole file name; anything splitName
// added or dropped would send every folder operation to the wrong file.
std::string lastElement(const std::string& path) {
  const NameParts parts = splitName(path);
  return parts.prefix + parts.extension;
}
}  // namespace

base::Result<std::optional<platform::FileInfo>> FolderFiles::Stat(const std::string& path) {
  return folder->Stat(lastElement(path));
}

base::Result<std::unique_ptr<platform::File>> FolderFiles::OpenAppend(const std::string& path) {
  return folder->OpenAppend(lastElement(path));
}

base::Result<std::unique_ptr<platform::File>> FolderFiles::Create(const std::string& path, std::uint32_t mode) {
  return folder->Create(lastElement(path), mode);
}

base::Result<std::unique_ptr<platform::File>> FolderFiles::OpenRead(const std::string& path) {
  return folder->OpenRead(lastElement(path));
}

// Both ends are cut to their last element, so a rename cannot leave the folder.
base::Error FolderFiles::Rename(const std::string& from, const std::string& to) {
  return folder->Rename(lastElement(from), lastElement(to));
}

base::Error FolderFiles::Remove(const std::string& path) { return folder->Remove(lastElement(path)); }

base::Error FolderFiles::MakeDirectories(const std::string&) { return {}; }

// The path is ignored, so the "." a run passes for an empty directory lists this folder too.
base::Result<std::vector<platform::DirectoryEntry>> FolderFiles::ListDirectory(const std::string&) {
  return folder->List();
}
}  // namespace rotatinglog
