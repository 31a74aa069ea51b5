#pragma once
#include <string_view>

#include "internal/base/error.h"
#include "internal/configs/config.h"

namespace configs {
// Everything LoadConfig does after reading the file, on the file's bytes:
// decoding, parsing, key folding, conversion, validation and defaults. The
// errors carry the same outer phrases as LoadConfig's.
base::Result<Config> loadConfigFromBytes(std::string_view bytes);
}  // namespace configs
