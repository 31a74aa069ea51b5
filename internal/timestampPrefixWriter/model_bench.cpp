#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "internal/timestampPrefixWriter/model.h"

namespace {
constexpr std::size_t kPipeRead = 32768;

// Takes everything and keeps nothing, so only the line writer is measured.
struct DiscardingSink : base::Writer {
  base::WriteResult Write(std::string_view block) override {
    benchmark::DoNotOptimize(block.data());
    return {block.size(), {}};
  }
};

// The child's output as the copying task hands it over: 32 KiB pipe reads of
// lines of `lineBytes` bytes (line feed included), cut wherever a read ends.
void feedPipeReads(benchmark::State& state, timestampPrefixWriter::Model& writer,
                   std::size_t lineBytes) {
  std::string line(lineBytes - 1, 'x');
  line += '\n';
  // kPipeRead lines make a whole number of reads, so the stream can repeat.
  std::string stream;
  stream.reserve(kPipeRead * lineBytes);
  for (std::size_t i = 0; i < kPipeRead; ++i) stream += line;

  std::size_t at = 0;
  for (auto _ : state) {
    writer.Write(std::string_view(stream).substr(at, kPipeRead));
    at = (at + kPipeRead) % stream.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPipeRead));
}

// The real thing: the system clock is read for every line.
void BM_WritePipeReads(benchmark::State& state) {
  DiscardingSink sink;
  auto writer = timestampPrefixWriter::New(sink, "[OUT] ");
  feedPipeReads(state, *writer, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_WritePipeReads)->Arg(100)->Arg(20)->Arg(1000);

// With a silence limit set: each write that emits a line also stores the
// coarse time of it, which should cost next to nothing beside the above.
void BM_WritePipeReadsNotingLines(benchmark::State& state) {
  DiscardingSink sink;
  std::atomic<std::int64_t> lastLine{0};
  auto writer = timestampPrefixWriter::New(sink, "[OUT] ");
  writer->NoteLinesIn(&lastLine);
  feedPipeReads(state, *writer, static_cast<std::size_t>(state.range(0)));
  benchmark::DoNotOptimize(lastLine.load());
}
BENCHMARK(BM_WritePipeReadsNotingLines)->Arg(100)->Arg(20)->Arg(1000);

// The same with a clock that costs nothing, to show what the clock reads
// themselves take.
void BM_WritePipeReadsFreeClock(benchmark::State& state) {
  DiscardingSink sink;
  const auto moment = std::chrono::system_clock::now();
  auto writer = timestampPrefixWriter::New(sink, "[OUT] ", [moment] { return moment; });
  feedPipeReads(state, *writer, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_WritePipeReadsFreeClock)->Arg(100);
}  // namespace
