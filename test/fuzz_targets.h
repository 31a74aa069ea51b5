#pragma once
#include <cstddef>
#include <cstdint>

// The fuzz targets' checks, one function each: the libFuzzer programs call
// them, and so does the unit test that replays every input they ever failed
// on. A failed check traps, as the fuzzer expects.
namespace fuzz_targets {
int ConsoleText(const std::uint8_t* data, std::size_t size);  // internal/platform/console_text_fuzz.cpp
int Loader(const std::uint8_t* data, std::size_t size);       // internal/configs/loader_fuzz.cpp
int StatusReader(const std::uint8_t* data, std::size_t size); // internal/state/status_fuzz.cpp
}  // namespace fuzz_targets
