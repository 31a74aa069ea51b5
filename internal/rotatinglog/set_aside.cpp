#include "internal/rotatinglog/set_aside.h"

namespace rotatinglog {
base::Result<std::string> FreeBackupName(FileSystem& files, const NameParts& parts,
                                         std::chrono::system_clock::time_point moment, bool local) {
  for (;;) {
    const std::string name = backupName(parts, moment, local);
    const std::string path = joinPath(parts.directory, name);
    auto [plain, plainErr] = files.Stat(path);
    if (plainErr) return {"", plainErr};
    auto [packed, packedErr] = files.Stat(path + ".gz");
    if (packedErr) return {"", packedErr};
    if (!plain && !packed) return {name, {}};
    moment += std::chrono::milliseconds(1);
  }
}

base::Result<std::string> SetAsideUnlessOwn(FileSystem& files, const std::string& path,
                                            std::chrono::system_clock::time_point moment, bool local) {
  auto [info, statErr] = files.Stat(path);
  if (statErr) return {"", statErr};
  if (!info || info->isLink || info->isDirectory || info->ownPrivate) return {"", {}};
  const NameParts parts = splitName(path);
  auto [backup, nameErr] = FreeBackupName(files, parts, moment, local);
  if (nameErr) return {"", nameErr};
  if (auto err = files.Rename(path, joinPath(parts.directory, backup))) return {"", err};
  return {backup, {}};
}
}  // namespace rotatinglog
