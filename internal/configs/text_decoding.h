#pragma once
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace configs {
// The file's bytes as UTF-8 text for the parser. A UTF-8 byte-order mark is
// dropped; UTF-16, little- or big-endian, is recognised by its byte-order mark
// only and converted. Bytes that are not valid UTF-8 (or UTF-16) and control
// characters other than tab and line breaks are refused with a parser-style
// "yaml: line N: ..." error, so the parser only ever sees clean text.
base::Result<std::string> decodeDocument(std::string_view bytes);
}  // namespace configs
