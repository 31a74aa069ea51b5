// Every input a fuzz target ever failed on, kept beside the code it broke and
// fed again to the same target by the ordinary test run. A failed check
// traps and ends the test binary, as it ends the fuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test/fuzz_targets.h"

namespace {
struct Target {
  const char* name;
  const char* folder;  // from the source tree's root
  int (*run)(const std::uint8_t* data, std::size_t size);
};

const Target kTargets[] = {
    {"console_text", "internal/platform/testdata/fuzz-crashes", fuzz_targets::ConsoleText},
    {"loader", "internal/configs/testdata/fuzz-crashes", fuzz_targets::Loader},
    {"status_reader", "internal/state/testdata/fuzz-crashes", fuzz_targets::StatusReader},
};

class FuzzRegressions : public testing::TestWithParam<Target> {};

TEST_P(FuzzRegressions, EveryKeptInputPasses) {
  const std::filesystem::path folder = std::filesystem::path(KORVALEN_SOURCE_DIR) / GetParam().folder;
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) inputs.push_back(entry.path());
  // A folder moved or emptied must not pass as "nothing failed".
  ASSERT_FALSE(inputs.empty()) << folder;
  std::sort(inputs.begin(), inputs.end());
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.string());
    std::ifstream file(input, std::ios::binary);
    ASSERT_TRUE(file) << "cannot read it";
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    GetParam().run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
