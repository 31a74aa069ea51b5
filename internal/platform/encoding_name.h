#pragma once
#include <cstdint>
#include <string_view>

#include "internal/base/error.h"

namespace platform {
// A value of application.output_encoding, read but not yet opened: which
// page the child writes. Names match without regard to letter case.
struct EncodingName {
  enum class Kind { Utf8, Oem, Ansi, CodePage };
  Kind kind = Kind::Utf8;
  std::uint32_t codePage = 0;  // Windows numbering; set for Kind::CodePage only
};

// "utf-8" (or empty), "oem", "ansi", "cp866", "cp1251", "koi8-r" or a code
// page number from 1 to 65535. Anything else reads
// `unknown output encoding "NAME": expected utf-8, oem, ansi, cp866, cp1251, koi8-r or a code page number`.
base::Result<EncodingName> ParseEncodingName(std::string_view name);
}  // namespace platform
