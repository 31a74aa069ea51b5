#pragma once
#include <chrono>
#include <string>

#include "internal/base/error.h"
#include "internal/rotatinglog/backup_name.h"
#include "internal/rotatinglog/files.h"

namespace rotatinglog {
// The file name of a backup made at `moment` that nothing in the directory
// has yet, a link included, plain or with ".gz" (the clean-up task may have
// compressed a backup of that name): two in one millisecond would share a
// name, so the later one takes the next free millisecond.
base::Result<std::string> FreeBackupName(FileSystem& files, const NameParts& parts,
                                         std::chrono::system_clock::time_point moment, bool local);

// Moves the file at `path` aside under a free backup name of its own unless
// it is korvalen's own private file (see platform::FileInfo::ownPrivate):
// another account may have made it or may hold it open, and a directory,
// FIFO or device in its place could never be locked. Nothing there, or a
// link (which is refused where it is opened), stays as it is. The backup's
// file name when the file was moved, else empty.
base::Result<std::string> SetAsideUnlessOwn(FileSystem& files, const std::string& path,
                                            std::chrono::system_clock::time_point moment, bool local);

// As SetAsideUnlessOwn, for a file that is replaced whole at every write
// and so never written into: only what is no plain file (a directory, FIFO
// or device, which no replacement can take the place of) is moved aside.
base::Result<std::string> SetAsideUnlessPlain(FileSystem& files, const std::string& path,
                                              std::chrono::system_clock::time_point moment, bool local);
}  // namespace rotatinglog
