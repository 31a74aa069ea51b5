// Write cost of the log file, alone and while the clean-up task compresses a
// large backup. Writes must not slow down or stall while compression runs:
// compare the two write benchmarks' time per write and their longest write.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/rotatinglog/model.h"
#include "internal/rotatinglog/test_support.h"

namespace {
using namespace rotatinglog::testing;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kLargeBackup = 96u << 20;
constexpr const char* kBackupName = "korvalen-2025-06-14T12-00-00.000.log";

// A log-like backup that compresses about as well as a real one.
void writeLargeBackup(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  char line[128];
  for (std::size_t written = 0, i = 0; written < kLargeBackup; ++i) {
    const int n = std::snprintf(line, sizeof line,
                                "2025-06-14 12:%02zu:%02zu [OUT] request %zu served in %zu us\n",
                                i / 60 % 60, i % 60, i * 7919 % 1000003, i * 31 % 977);
    out.write(line, n);
    written += static_cast<std::size_t>(n);
  }
}

// Times each write, so that a stall shows in the tail: the 99th and 99.9th
// percentile and the longest write, in microseconds.
void writeLoop(benchmark::State& state, rotatinglog::Logger& writer) {
  const std::string line(100, 'x');
  std::vector<Steady::duration> times;
  times.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = Steady::now();
    benchmark::DoNotOptimize(writer.Write(line));
    times.push_back(Steady::now() - start);
  }
  std::sort(times.begin(), times.end());
  const auto micros = [&](double fraction) {
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(times.size() - 1));
    return std::chrono::duration<double, std::micro>(times[at]).count();
  };
  state.counters["p50_us"] = micros(0.5);
  state.counters["p99_us"] = micros(0.99);
  state.counters["p999_us"] = micros(0.999);
  state.counters["max_us"] = micros(1.0);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

void BM_Write(benchmark::State& state) {
  ScratchDir dir;
  auto writer = rotatinglog::New({dir / "korvalen.log", 1024, 5, 0, false});
  writeLoop(state, *writer);
}
BENCHMARK(BM_Write)->Iterations(300'000);

// The first write starts the clean-up task on a 96 MiB backup; the loop is
// short enough to end before the compression does (the counter
// still_compressing says whether it did).
void BM_WriteWhileCompressing(benchmark::State& state) {
  ScratchDir dir;
  writeLargeBackup(dir / kBackupName);
  auto writer = rotatinglog::New({dir / "korvalen.log", 1024, 5, 0, true});
  writer->Write("start\n");
  const auto start = Steady::now();
  while (!fs::exists(dir / (std::string(kBackupName) + ".gz")) &&
         Steady::now() - start < std::chrono::seconds(5)) {
  }
  writeLoop(state, *writer);
  state.counters["still_compressing"] = fs::exists(dir / kBackupName) ? 1 : 0;
  writer->WaitForCleanup();
}
BENCHMARK(BM_WriteWhileCompressing)->Iterations(300'000);

// A rotation every 1 MiB, each handing a new backup to the compressor.
void BM_WriteRotatingCompressed(benchmark::State& state) {
  ScratchDir dir;
  auto writer = rotatinglog::New({dir / "korvalen.log", 1, 1000, 0, true});
  writeLoop(state, *writer);
  writer->WaitForCleanup();
}
BENCHMARK(BM_WriteRotatingCompressed)->Iterations(300'000);
}  // namespace
