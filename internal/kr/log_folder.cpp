#include "internal/kr/log_folder.h"

#include <chrono>

#include "internal/rotatinglog/set_aside.h"

namespace kr {
FolderLocking LockLogFolder(const std::shared_ptr<platform::Folder>& folder, const std::string& name,
                            const std::vector<std::string>& replacedWhole) {
  rotatinglog::FolderFiles files(folder);
  FolderLocking locking;
  // A failure here leaves the file to the lock, which removes and makes
  // again whatever is not its own.
  auto [aside, err] = rotatinglog::SetAsideUnlessOwn(files, name, std::chrono::system_clock::now(), true);
  if (!err && !aside.empty()) locking.setAside.push_back({name, aside});
  locking.attempt = folder->Lock(name);
  // Another korvalen's files are its own business.
  if (!locking.attempt.held) return locking;
  for (const std::string& whole : replacedWhole) {
    // The temporary name is the one platform::ReplaceWhole writes first.
    for (const std::string& each : {whole, whole + ".tmp"}) {
      auto [backup, asideErr] = rotatinglog::SetAsideUnlessPlain(files, each, std::chrono::system_clock::now(), true);
      if (!asideErr && !backup.empty()) locking.setAside.push_back({each, backup});
    }
  }
  return locking;
}
}  // namespace kr
