#pragma once
#include <string>

#include "internal/base/error.h"
#include "internal/rotatinglog/files.h"

namespace rotatinglog {
// Compresses the backup at `path` into `path` + ".gz" (one gzip stream at the
// default level, the backup's permissions) and removes the backup. The file
// is streamed in chunks, never held whole in memory. On a failure after the
// compressed file was created, that file is removed and the backup stays, so
// the next clean-up run tries again.
base::Error compressFile(FileSystem& files, const std::string& path);
}  // namespace rotatinglog
