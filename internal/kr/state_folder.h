#pragma once
#include <memory>
#include <string>

#include "internal/platform/folder.h"

namespace kr {
// The log folder as the state file's writer sees it. A whole-file
// replacement that fails because something that is no plain file (a
// directory, FIFO or device, planted while korvalen runs) holds the file's
// name or its temporary one moves that aside under a free backup name and
// is tried once more; TakeNotices then has the line that says so, as start-up
// tells it. A replacement that succeeds costs nothing more. Everything else
// is the folder's own.
std::shared_ptr<platform::Folder> ClearingPlantedFiles(std::shared_ptr<platform::Folder> folder);

// The line that tells of a file moved aside from where korvalen's file
// `name` belongs.
std::string SetAsideLine(const std::string& name, const std::string& backup);
}  // namespace kr
