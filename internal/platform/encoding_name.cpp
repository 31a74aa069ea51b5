/*
 * Turns an encoding's name into a kind and, for a code page, its number. Fixed names are tried
 * first, then a decimal number; anything else becomes an error.
 */
#include "internal/platform/encoding_name.h"

#include <charconv>
#include <string>

#include "internal/base/format.h"

namespace platform {
namespace {
constexpr const char* kMsgUnknownEncoding =
    "unknown output encoding %q: expected utf-8, oem, ansi, cp866, cp1251, koi8-r or a code page number";

constexpr std::uint32_t kKoi8rCodePage = 20866;

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A plain decimal number of a code page, nothing before or after it.
bool readCodePage(std::string_view text, std::uint32_t& page) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), page);
  // The end check refuses "866x", and a number too large for 32 bits sets `ec`. 0 and 65536 fall
  // outside the range.
  return ec == std::errc() && end == text.data() + text.size() && page >= 1 && page <= 65535;
}
}  // namespace

base::Result<EncodingName> ParseEncodingName(std::string_view name) {
  using Kind = EncodingName::Kind;
  const std::string key = lower(name);
  // An empty name means UTF-8.
  if (key.empty() || key == "utf-8") return {{Kind::Utf8, 0}, {}};
  if (key == "oem") return {{Kind::Oem, 0}, {}};
  if (key == "ansi") return {{Kind::Ansi, 0}, {}};
  if (key == "cp866") return {{Kind::CodePage, 866}, {}};
  if (key == "cp1251") return {{Kind::CodePage, 1251}, {}};
  if (key == "koi8-r") return {{Kind::CodePage, kKoi8rCodePage}, {}};
  std::uint32_t page = 0;
  if (readCodePage(key, page)) return {{Kind::CodePage, page}, {}};
  // Quotes the name as given, not the lower-cased key.
  return {{}, base::Error(base::Format(kMsgUnknownEncoding, {std::string(name)}))};
}
}  // namespace platform
