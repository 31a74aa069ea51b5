/*
 * Moves a file that must not be used where it stands to a free backup name in the same directory.
 * The two public entry points differ only in the test they hand to setAside, which looks at the
 * path, finds a name and renames. An empty name without an error means nothing was moved.
 */
#include "internal/rotatinglog/set_aside.h"

namespace rotatinglog {
base::Result<std::string> FreeBackupName(FileSystem& files, const NameParts& parts,
                                         std::chrono::system_clock::time_point moment, bool local) {
  for (;;) {
    const std::string name = backupName(parts, moment, local);
    const std::string path = joinPath(parts.directory, name);
    auto [plain, plainErr] = files.Stat(path);
    // A failed look ends the search: taken for a used name, a lasting error would keep the loop
    // going forever.
    if (plainErr) return {"", plainErr};
    auto [packed, packedErr] = files.Stat(path + ".gz");
    if (packedErr) return {"", packedErr};
    if (!plain && !packed) return {name, {}};
    // With 12-00-00.000 taken, plain or packed, 12-00-00.001 is tried next.
    moment += std::chrono::milliseconds(1);
  }
}

namespace {
// The test is a plain function pointer, so the lambdas passed in can't capture anything.
base::Result<std::string> setAside(FileSystem& files, const std::string& path,
                                   std::chrono::system_clock::time_point moment, bool local,
                                   bool (*kept)(const platform::FileInfo&)) {
  auto [info, statErr] = files.Stat(path);
  if (statErr) return {"", statErr};
  // The order matters: info is empty when nothing is there, and kept never gets to judge a link.
  if (!info || info->isLink || kept(*info)) return {"", {}};
  const NameParts parts = splitName(path);
  auto [backup, nameErr] = FreeBackupName(files, parts, moment, local);
  if (nameErr) return {"", nameErr};
  if (auto err = files.Rename(path, joinPath(parts.directory, backup))) return {"", err};
  return {backup, {}};
}
}  // namespace

base::Result<std::string> SetAsideUnlessOwn(FileSystem& files, const std::string& path,
                                            std::chrono::system_clock::time_point moment, bool local) {
  return setAside(files, path, moment, local, [](const platform::FileInfo& info) { return info.ownPrivate; });
}

base::Result<std::string> SetAsideUnlessPlain(FileSystem& files, const std::string& path,
                                              std::chrono::system_clock::time_point moment, bool local) {
  return setAside(files, path, moment, local, [](const platform::FileInfo& info) { return info.isRegular; });
}
}  // namespace rotatinglog
