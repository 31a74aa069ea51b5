#pragma once
#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/platform/folder.h"
#include "internal/platform/platform.h"

namespace kr {
// What start-up found and took in the log folder, for the supervisor to
// write in and to tell after its banner.
struct LogFolder {
  // Opened once at start; every file of the log is made in it. None: the
  // files by path in the current directory, as tests of the supervisor do.
  std::shared_ptr<platform::Folder> folder;
  base::Error unlocked;        // why the folder lock could not be taken, if it could not
  std::string lockSetAsideAs;  // where a lock file that was not korvalen's own went
};

struct FolderLocking {
  platform::LockAttempt attempt;  // held until the process ends
  std::string setAsideAs;         // as LogFolder::lockSetAsideAs
};

// Takes the lock file `name` in `folder`. One that is not korvalen's own
// private file (another account's, or left open to others by an older
// korvalen, so that anyone may hold a descriptor of it) is first moved aside
// under the backup name it would get, so the operator finds it.
FolderLocking LockLogFolder(const std::shared_ptr<platform::Folder>& folder, const std::string& name);
}  // namespace kr
