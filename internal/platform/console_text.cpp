#include "internal/platform/console_text.h"

#include <utility>

#include "internal/base/utf8.h"

namespace platform {
namespace {
constexpr std::uint32_t kNoCodePage = 0;
constexpr std::uint32_t kUtf8CodePage = 65001;
}  // namespace

std::uint32_t LegacyConsolePage(std::uint32_t consoleOutputPage, std::uint32_t oemPage) {
  if (consoleOutputPage == kNoCodePage || consoleOutputPage == kUtf8CodePage) return oemPage;
  return consoleOutputPage;
}

ConsoleDecoder::ConsoleDecoder(LegacyDecode legacy) : legacy(std::move(legacy)) {}

std::u16string ConsoleDecoder::Decode(std::string_view block) {
  std::string joined;
  if (!carry.empty()) {
    joined = std::move(carry) + std::string(block);
    carry.clear();
    block = joined;
  }
  std::u16string out;
  out.reserve(block.size());
  while (!block.empty()) {
    const std::size_t lineFeed = block.find('\n');
    if (lineFeed == std::string_view::npos) {
      decodePiece(block, out);
      break;
    }
    const std::string_view line = block.substr(0, lineFeed);
    if (base::IsValidUtf8(line)) {
      base::AppendUtf16(line, out);
    } else {
      legacy(line, out);
    }
    out += u'\n';
    block.remove_prefix(lineFeed + 1);
  }
  return out;
}

// The end of a line whose line feed has not come yet. If all but a cut
// sequence at its end is UTF-8, the cut part waits for the next block;
// otherwise the piece is legacy text and is shown whole.
void ConsoleDecoder::decodePiece(std::string_view piece, std::u16string& out) {
  const std::size_t tail = base::IncompleteUtf8Tail(piece);
  const std::string_view body = piece.substr(0, piece.size() - tail);
  if (!base::IsValidUtf8(body)) {
    legacy(piece, out);
    return;
  }
  base::AppendUtf16(body, out);
  carry.assign(piece.substr(body.size()));
}
}  // namespace platform
