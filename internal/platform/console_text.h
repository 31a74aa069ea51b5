#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What a console is shown: free of system calls, so both builds test it.
namespace platform {

// The code page in which a line that is not UTF-8 is shown: the console's
// output page, as a program writing those bytes straight to the console
// would be shown, unless that page is UTF-8 (65001) or there is none (0), in
// which case the OEM page, the one such programs mostly write.
std::uint32_t LegacyConsolePage(std::uint32_t consoleOutputPage, std::uint32_t oemPage);

// Turns the blocks written to a console into UTF-16, line by line. A line
// that is valid UTF-8 is decoded as UTF-8; any other line is handed whole,
// without its line feed, to the legacy decoder, so a UTF-8 line and a CP866
// line in one block both come out right and a line feed is never lost.
// A block that ends inside a line shows that piece at once; only the start of
// a UTF-8 sequence cut at the block's end is held back for the next block.
// One instance per console stream, used under that stream's lock.
class ConsoleDecoder {
 public:
  // Appends the UTF-16 for bytes that are not UTF-8 to `out`.
  using LegacyDecode = std::function<void(std::string_view bytes, std::u16string& out)>;

  explicit ConsoleDecoder(LegacyDecode legacy);

  // The UTF-16 to show for `block`.
  std::u16string Decode(std::string_view block);

 private:
  void decodePiece(std::string_view piece, std::u16string& out);

  LegacyDecode legacy;
  std::string carry;  // the start of a UTF-8 sequence, at most 3 bytes
};
}  // namespace platform
