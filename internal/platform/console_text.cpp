#include "internal/platform/console_text.h"

#include <utility>

#include "internal/base/utf8.h"

namespace platform {
namespace {
constexpr std::uint32_t kNoCodePage = 0;
constexpr std::uint32_t kUtf8CodePage = 65001;

// Appends `text` decoded as UTF-8, in one pass; when some byte of it is not
// UTF-8, takes that back, leaves `out` as it was and returns false.
bool appendIfUtf8(std::string_view text, std::u16string& out) {
  const std::size_t start = out.size();
  if (base::AppendUtf16(text, out)) return true;
  out.resize(start);
  return false;
}
}  // namespace

std::uint32_t LegacyConsolePage(std::uint32_t consoleOutputPage, std::uint32_t oemPage) {
  if (consoleOutputPage == kNoCodePage || consoleOutputPage == kUtf8CodePage) return oemPage;
  return consoleOutputPage;
}

ConsoleDecoder::ConsoleDecoder(LegacyDecode legacy) : legacy(std::move(legacy)) {}

std::u16string ConsoleDecoder::Decode(std::string_view block) {
  std::string joined;
  if (!carry.empty()) {
    joined = std::move(carry);
    joined.append(block);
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
    if (!appendIfUtf8(line, out)) legacy(line, out);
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
  if (!appendIfUtf8(body, out)) {
    legacy(piece, out);
    return;
  }
  carry.assign(piece.substr(body.size()));
}
}  // namespace platform
