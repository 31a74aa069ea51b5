#pragma once
#include <cstdint>
#include <string>

#include "internal/base/error.h"

// The refusals that both halves of the file layer make in the same words:
// what stands under a name is not the kind of file korvalen may open there.
namespace platform {

// A directory, FIFO, socket or device where a plain file was expected.
base::Error NotRegularFileError(const std::string& path);

// A file longer than the reader accepts; `size` as far as it is known.
base::Error FileTooLargeError(const std::string& path, std::int64_t size, std::int64_t maxBytes);

}  // namespace platform
