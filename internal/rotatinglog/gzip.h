#pragma once
#include <string>

#include "internal/base/error.h"
#include "internal/rotatinglog/files.h"

namespace rotatinglog {
// Compresses the backup at `path` into `path` + ".gz" (one gzip stream at the
// default level; the backup's permissions when korvalen made the backup,
// else 0600) and removes the backup. The stream goes to a new file of a
// temporary name, reaches the disk and only then is renamed into place, so
// the ".gz" name never holds a partial stream, nor is written through a link.
// The file is streamed in chunks, never held whole in memory. On a failure
// the compressed file is removed and the backup stays, so the next clean-up
// run tries again.
base::Error compressFile(FileSystem& files, const std::string& path);
}  // namespace rotatinglog
