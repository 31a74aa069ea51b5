#include "internal/kr/log_folder.h"

#include <chrono>

#include "internal/rotatinglog/set_aside.h"

namespace kr {
FolderLocking LockLogFolder(const std::shared_ptr<platform::Folder>& folder, const std::string& name) {
  rotatinglog::FolderFiles files(folder);
  // A failure here leaves the file to the lock, which removes and makes
  // again whatever is not its own.
  auto [aside, err] = rotatinglog::SetAsideUnlessOwn(files, name, std::chrono::system_clock::now(), true);
  return {folder->Lock(name), err ? std::string() : aside};
}
}  // namespace kr
