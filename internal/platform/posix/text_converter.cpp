// Legacy output to UTF-8 on POSIX: the C library's iconv. A fully static
// program loads iconv's converters at run time, so a converter that cannot be
// opened must surface when the configuration is loaded, not later.
#include <errno.h>
#include <iconv.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "internal/base/format.h"
#include "internal/platform/encoding_name.h"
#include "internal/platform/platform.h"

namespace platform {
namespace {
constexpr const char* kMsgWindowsOnly = "output encoding %q exists only on Windows";
constexpr const char* kMsgCannotOpen = "cannot convert from %q: %s";
constexpr const char* kReplacementUtf8 = "\xEF\xBF\xBD";

// iconv's name for a Windows code page number.
std::string iconvName(std::uint32_t page) {
  switch (page) {
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 65001: return "UTF-8";
  }
  if (page >= 28591 && page <= 28606) return "ISO-8859-" + std::to_string(page - 28590);
  return "CP" + std::to_string(page);
}

class IconvConverter : public TextConverter {
 public:
  explicit IconvConverter(iconv_t cd) : cd(cd) {}
  ~IconvConverter() override { iconv_close(cd); }
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  std::string ToUtf8(std::string_view bytes) override {
    std::string out;
    char* in = const_cast<char*>(bytes.data());  // iconv's signature; it never writes there
    char* const end = in + bytes.size();
    std::size_t inLeft = bytes.size();
    char* fresh = in;  // where the converter last started in its initial state
    while (inLeft != 0) {
      if (convert(&in, &inLeft, out) != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (a sequence cut off by the end of the line): one
      // byte becomes the replacement, and the rest is converted afresh, as
      // Windows does. iconv stops at the start of the sequence; but some of
      // glibc's converters (CP949) have already taken it, up to the end of
      // the input, when they report it. Its start is then the last place
      // before the stop up to which the bytes convert on their own.
      out += kReplacementUtf8;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char* start = in;
      while (start > fresh && !convertsAlone(fresh, start)) --start;
      in = std::min(start + 1, end);
      inLeft = static_cast<std::size_t>(end - in);
      fresh = in;
    }
    // A stateful encoding may owe closing bytes, and the next line must
    // start in the initial state.
    convert(nullptr, nullptr, out);
    return out;
  }

 private:
  // One iconv call into the free end of `out`, which grows as needed.
  std::size_t convert(char** in, std::size_t* inLeft, std::string& out) {
    const std::size_t used = out.size();
    const std::size_t room = 4 * (inLeft == nullptr ? 4 : *inLeft) + 16;
    out.resize(used + room);
    char* to = out.data() + used;
    std::size_t toLeft = room;
    const std::size_t result = iconv(cd, in, inLeft, &to, &toLeft);
    const int saved = errno;
    out.resize(used + room - toLeft);
    errno = saved;
    return result;
  }

  // Whether [from, to) converts without a fault, from and back to the
  // initial state; the output is thrown away.
  bool convertsAlone(char* from, char* to) {
    std::size_t left = static_cast<std::size_t>(to - from);
    char scratch[256];
    bool clean = true;
    while (left != 0) {
      char* into = scratch;
      std::size_t room = sizeof scratch;
      if (iconv(cd, &from, &left, &into, &room) != static_cast<std::size_t>(-1)) break;
      if (errno != E2BIG) {
        clean = false;
        break;
      }
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return clean;
  }

  iconv_t cd;
};
}  // namespace

base::Result<std::unique_ptr<TextConverter>> OpenTextConverter(std::string_view name) {
  auto [encoding, err] = ParseEncodingName(name);
  if (err) return {nullptr, err};
  using Kind = EncodingName::Kind;
  switch (encoding.kind) {
    case Kind::Utf8: return {nullptr, {}};
    case Kind::Oem:
    case Kind::Ansi: return {nullptr, base::Error(base::Format(kMsgWindowsOnly, {std::string(name)}))};
    case Kind::CodePage: break;
  }
  const std::string from = iconvName(encoding.codePage);
  const iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return {nullptr, base::Error(base::Format(kMsgCannotOpen, {from, strerror(errno)}))};
  }
  return {std::make_unique<IconvConverter>(cd), {}};
}
}  // namespace platform
