#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/folder.h"
#include "internal/platform/platform.h"

namespace rotatinglog {
// The file operations the log writer and its clean-up task use. Each one
// defaults to the platform's own, so the writer normally takes this class as
// it is; tests derive from it to fail or hold up a chosen operation. Called
// from the writing threads and from the clean-up task at once, so an override
// must be safe to call concurrently.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual base::Result<std::optional<platform::FileInfo>> Stat(const std::string& path);
  virtual base::Result<std::unique_ptr<platform::File>> OpenAppend(const std::string& path);
  virtual base::Result<std::unique_ptr<platform::File>> Create(const std::string& path,
                                                               std::uint32_t mode);
  virtual base::Result<std::unique_ptr<platform::File>> OpenRead(const std::string& path);
  virtual base::Error Rename(const std::string& from, const std::string& to);
  virtual base::Error Remove(const std::string& path);
  virtual base::Error MakeDirectories(const std::string& path);
  virtual base::Result<std::vector<platform::DirectoryEntry>> ListDirectory(
      const std::string& path);
};

// The file operations inside a folder opened at start: each path is looked
// up by its last element in that folder, and the writer's paths all lie in
// it, so nothing put in the folder's place since is ever followed. The
// folder is there already: there is nothing to make, and one deleted stays
// gone (its files fail to open until korvalen starts again).
class FolderFiles : public FileSystem {
 public:
  explicit FolderFiles(std::shared_ptr<platform::Folder> folder) : folder(std::move(folder)) {}
  base::Result<std::optional<platform::FileInfo>> Stat(const std::string& path) override;
  base::Result<std::unique_ptr<platform::File>> OpenAppend(const std::string& path) override;
  base::Result<std::unique_ptr<platform::File>> Create(const std::string& path, std::uint32_t mode) override;
  base::Result<std::unique_ptr<platform::File>> OpenRead(const std::string& path) override;
  base::Error Rename(const std::string& from, const std::string& to) override;
  base::Error Remove(const std::string& path) override;
  base::Error MakeDirectories(const std::string& path) override;
  base::Result<std::vector<platform::DirectoryEntry>> ListDirectory(const std::string& path) override;

 private:
  const std::shared_ptr<platform::Folder> folder;
};
}  // namespace rotatinglog
