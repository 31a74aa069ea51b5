// Legacy output to UTF-8 on Windows: the system's code pages through
// MultiByteToWideChar, then our own UTF-16 to UTF-8.
#include <windows.h>

#include <string>

#include "internal/base/format.h"
#include "internal/base/utf8.h"
#include "internal/platform/windows/common.h"
#include "internal/platform/encoding_name.h"
#include "internal/platform/platform.h"

namespace platform {
namespace {
constexpr const char* kMsgNoCodePage = "code page %s is not installed";

class CodePageConverter : public TextConverter {
 public:
  explicit CodePageConverter(unsigned page) : page(page) {}

  std::string ToUtf8(std::string_view bytes) override {
    wide.clear();
    win::AppendCodePage(page, bytes, wide);
    std::string out;
    base::AppendUtf8(wide, out);
    return out;
  }

 private:
  unsigned page;
  std::u16string wide;  // kept to spare an allocation per line
};
}  // namespace

base::Result<std::unique_ptr<TextConverter>> OpenTextConverter(std::string_view name) {
  auto [encoding, err] = ParseEncodingName(name);
  if (err) return {nullptr, err};
  unsigned page = 0;
  switch (encoding.kind) {
    case EncodingName::Kind::Utf8: return {nullptr, {}};
    case EncodingName::Kind::Oem: page = ::GetOEMCP(); break;
    case EncodingName::Kind::Ansi: page = ::GetACP(); break;
    case EncodingName::Kind::CodePage: page = encoding.codePage; break;
  }
  if (!::IsValidCodePage(page)) {
    return {nullptr, base::Error(base::Format(kMsgNoCodePage, {std::to_string(page)}))};
  }
  return {std::make_unique<CodePageConverter>(page), {}};
}
}  // namespace platform
