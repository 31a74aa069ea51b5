#pragma once
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/folder.h"
#include "internal/platform/platform.h"

namespace kr {
// A file that start-up found in the log folder where one of korvalen's own
// belongs, and moved aside under a free backup name.
struct SetAsideFile {
  std::string name;    // korvalen.lock, korvalen.state...
  std::string backup;  // the file name it now has
};

// What start-up found and took in the log folder, for the supervisor to
// write in and to tell after its banner.
struct LogFolder {
  // Opened once at start; every file of the log is made in it. None: the
  // files by path in the current directory, as tests of the supervisor do.
  std::shared_ptr<platform::Folder> folder;
  base::Error unlocked;               // why the folder lock could not be taken, if it could not
  std::vector<SetAsideFile> setAside;  // what was moved out of the way of korvalen's files
};

struct FolderLocking {
  platform::LockAttempt attempt;       // held until the process ends
  std::vector<SetAsideFile> setAside;  // as LogFolder::setAside
};

// Takes the lock file `name` in `folder`. One that is not korvalen's own
// private file (another account's, or left open to others by an older
// korvalen, so that anyone may hold a descriptor of it, or no plain file at
// all) is first moved aside under the backup name it would get, so the
// operator finds it. Once the lock is held, whatever stands in the place of
// a file that is replaced whole (`replacedWhole`, and the temporary name
// the replacement writes first) and is no plain file is moved aside too: no
// replacement could take its place.
FolderLocking LockLogFolder(const std::shared_ptr<platform::Folder>& folder, const std::string& name,
                            const std::vector<std::string>& replacedWhole = {});
}  // namespace kr
