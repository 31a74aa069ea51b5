#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/platform.h"

namespace platform {
// The folder that korvalen's files lie in (the log, its backups, the lock),
// opened once at start. Every later name is looked up in the folder opened
// then, so a link or another folder put in its place (or in place of a
// folder above it) while korvalen runs is never followed; the path given at
// opening may lead through links. POSIX: a descriptor of the folder and the
// *at calls on it; a folder deleted meanwhile takes no new file. Windows: the
// folder held open without delete sharing, so that nobody can rename, remove
// or replace it (or a folder above it) while korvalen runs.
//
// Each call takes a name in the folder, never a path, and does what the
// function of the same name in platform.h does, errors and refusals alike;
// the errors name the folder's path and the name. Safe to use from several
// threads at once.
class Folder {
 public:
  virtual ~Folder() = default;
  // The path of `name` in the folder, for messages.
  virtual std::string PathOf(const std::string& name) const = 0;
  virtual base::Result<std::optional<FileInfo>> Stat(const std::string& name) = 0;
  virtual base::Result<std::unique_ptr<File>> OpenAppend(const std::string& name) = 0;
  virtual base::Result<std::unique_ptr<File>> Create(const std::string& name, std::uint32_t mode) = 0;
  virtual base::Result<std::unique_ptr<File>> OpenRead(const std::string& name) = 0;
  virtual base::Error Rename(const std::string& from, const std::string& to) = 0;
  virtual base::Error Remove(const std::string& name) = 0;
  virtual base::Result<std::vector<DirectoryEntry>> List() = 0;
  virtual LockAttempt Lock(const std::string& name) = 0;
  virtual base::Error ReplaceWhole(const std::string& name, std::string_view content, bool privateFile) = 0;
  // The lines a folder that clears planted files out of the way of a
  // replacement (see kr/state_folder.h) has for the supervisor since it was
  // last asked, for whoever wrote to hand on once it holds no lock of its
  // own. A plain folder has none.
  virtual std::vector<std::string> TakeNotices() { return {}; }
};

// Opens the folder at `path`, which must exist; "" is the current directory,
// whose files messages then name by their names alone. A file opened in the
// folder answers IsStillAt by the last element of the name, in this folder.
base::Result<std::shared_ptr<Folder>> OpenFolder(const std::string& path);
}  // namespace platform
