#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace state {
// Writes `content` as the file `path`, never half: into a new file of
// `mode` beside it (its name with ".tmp" added), which is then renamed over
// `path`. A link at `path` is replaced, never followed; one at the
// temporary name is removed. Readers need a whole file, not durability:
// nothing waits for the disk.
base::Error WriteWholeFile(const std::string& path, std::string_view content, std::uint32_t mode);
}  // namespace state
