#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "internal/base/utf8.h"
#include "internal/platform/console_text.h"

namespace {
constexpr std::size_t kBlockBytes = 32768;

// Blocks of 100-byte lines as a child writes them: Cyrillic UTF-8, or the
// same letters in a single-byte page, which is not UTF-8.
std::string blockOf(std::string_view lineText) {
  std::string line(lineText);
  line.resize(99, '.');
  line += '\n';
  std::string block;
  while (block.size() + line.size() <= kBlockBytes) block += line;
  return block;
}

const std::string kUtf8Block = blockOf("Привет, мир! Процесс работает, строка вывода номер сорок два.");
const std::string kLegacyBlock = blockOf("\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0! \x8f\xe0\xae\xe6\xa5\xe1\xe1");

// Stands in for the system's code page conversion: one unit per byte, so the
// figure is the decoder's own work.
void byteToUnit(std::string_view bytes, std::u16string& out) {
  for (const char c : bytes) out += static_cast<char16_t>(static_cast<unsigned char>(c));
}

void run(benchmark::State& state, const std::string& block) {
  platform::ConsoleDecoder decoder(byteToUnit);
  for (auto _ : state) benchmark::DoNotOptimize(decoder.Decode(block));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}

// The floor: the same UTF-8 block decoded in one call, lines not looked at.
void BM_AppendUtf16Floor(benchmark::State& state) {
  for (auto _ : state) {
    std::u16string out;
    base::AppendUtf16(kUtf8Block, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUtf8Block.size()));
}
BENCHMARK(BM_AppendUtf16Floor);

void BM_ConsoleUtf8Lines(benchmark::State& state) { run(state, kUtf8Block); }
BENCHMARK(BM_ConsoleUtf8Lines);

void BM_ConsoleLegacyLines(benchmark::State& state) { run(state, kLegacyBlock); }
BENCHMARK(BM_ConsoleLegacyLines);
}  // namespace
