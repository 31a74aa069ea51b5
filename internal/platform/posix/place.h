#pragma once
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/platform.h"
#include "internal/platform/posix/descriptor.h"

// The file calls of the POSIX half, made relative to a place: the current
// directory for the path-based functions of platform.h, or a folder held
// open for the Folder of folder.h.
namespace platform::posix {

struct Place {
  std::shared_ptr<const UniqueFd> folder;  // none: names are paths from the current directory
  std::string path;                        // the folder's path, for messages; "": the current directory

  int Fd() const;
  // What messages call `name`: the path itself, or the folder's path and the
  // name (just the name in the current directory).
  std::string Show(const std::string& name) const;
};

base::Result<std::optional<FileInfo>> StatAt(const Place& place, const std::string& name);
base::Result<std::unique_ptr<File>> OpenAppendAt(const Place& place, const std::string& name);
base::Result<std::unique_ptr<File>> CreateAt(const Place& place, const std::string& name, std::uint32_t mode);
base::Result<std::unique_ptr<File>> OpenReadAt(const Place& place, const std::string& name);
base::Error RenameAt(const Place& place, const std::string& from, const std::string& to);
base::Error RemoveAt(const Place& place, const std::string& name);
base::Error ReplaceWholeAt(const Place& place, const std::string& name, std::string_view content, bool privateFile);
base::Result<std::vector<DirectoryEntry>> ListAt(const Place& place, const std::string& name);
LockAttempt LockAt(const Place& place, const std::string& name);

// The facts the ownership rule looks at, from a stat of the file.
bool OwnPrivate(const struct stat& st);

}  // namespace platform::posix
