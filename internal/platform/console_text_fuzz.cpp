// Feeds arbitrary child output to the console decoder and to the converters
// of application.output_encoding. Whatever the bytes: no crash, no hang, no
// line feed lost or made up, and the converters give valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/utf8.h"
#include "internal/platform/console_text.h"
#include "internal/platform/platform.h"
#include "test/fuzz_targets.h"

namespace {
// Single-byte, double-byte and KOI8 pages, as a Russian or Asian Windows has them.
constexpr const char* kEncodings[] = {"cp866", "cp1251", "koi8-r", "437", "1252", "932", "936", "949", "950"};

void check(bool condition) {
  if (!condition) __builtin_trap();
}

std::size_t lineFeeds(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }
std::size_t lineFeeds(std::u16string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n')); }

platform::TextConverter& converter(std::size_t index) {
  static std::unique_ptr<platform::TextConverter> opened[std::size(kEncodings)];
  if (opened[index] == nullptr) opened[index] = platform::OpenTextConverter(kEncodings[index]).value;
  check(opened[index] != nullptr);
  return *opened[index];
}
}  // namespace

int fuzz_targets::ConsoleText(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Byte 0 picks the page, byte 1 where the block is cut into two writes.
  const std::size_t page = data[0] % std::size(kEncodings);
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t cut = input.empty() ? 0 : data[1] % (input.size() + 1);
  platform::TextConverter& legacy = converter(page);

  // The converter runs on line texts; a line feed may still turn up in one.
  const std::string utf8 = legacy.ToUtf8(input);
  check(base::IsValidUtf8(utf8));
  check(lineFeeds(utf8) == lineFeeds(input));

  platform::ConsoleDecoder decoder([&legacy](std::string_view bytes, std::u16string& out) {
    check(bytes.find('\n') == std::string_view::npos);
    base::AppendUtf16(legacy.ToUtf8(bytes), out);
  });
  std::u16string shown = decoder.Decode(input.substr(0, cut));
  shown += decoder.Decode(input.substr(cut));
  shown += decoder.Decode("\n");  // finishes a held sequence
  check(lineFeeds(shown) == lineFeeds(input) + 1);
  // No unpaired surrogate reaches the console: the text survives a round trip.
  std::string back;
  base::AppendUtf8(shown, back);
  std::u16string again;
  base::AppendUtf16(back, again);
  check(again == shown);
  return 0;
}

#ifdef KORVALEN_FUZZ_ENTRY
// libFuzzer's entry point; the regression test calls the target itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_targets::ConsoleText(data, size);
}
#endif
