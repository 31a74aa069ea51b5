/*
 * Reads one setting back from the state file in a folder; a failed read, broken JSON or an unfit
 * value all end in nullopt.
 */
#include "internal/state/recorded_config.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "internal/platform/platform.h"

namespace state {
namespace {
constexpr std::int64_t kMaxStateBytes = 1024 * 1024;
}  // namespace

std::optional<std::string> RecordedConfig(const std::string& folder) {
  const auto path = (std::filesystem::u8path(folder) / "korvalen.state").u8string();
  auto [bytes, err] = platform::ReadWholeFile(std::string(path.begin(), path.end()), kMaxStateBytes);
  if (err) return std::nullopt;
  // With exceptions off, bad JSON yields a discarded value, which is_object() refuses.
  const auto state = nlohmann::json::parse(bytes, nullptr, false);
  // The key is checked first: a const json must not be indexed by a missing one.
  if (!state.is_object() || !state.contains("config") || !state["config"].is_string()) return std::nullopt;
  std::string config = state["config"].get<std::string>();
  if (config.empty()) return std::nullopt;
  return config;
}
}  // namespace state
