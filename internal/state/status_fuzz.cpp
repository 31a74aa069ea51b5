// Feeds arbitrary bytes to -status as its state file, with korvalen running
// and not, in both forms. Every input must end in one of -status's exit
// codes with no crash, no exception and no overflow; what reaches the
// terminal holds no control byte of the input, and the JSON form parses.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/state/status.h"
#include "internal/state/time_text.h"
#include "test/fuzz_targets.h"

namespace {
bool printsRawControls(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7F) return true;
  }
  return text.find("\xc2\x9b") != std::string::npos;  // the one-byte CSI of UTF-8
}
}  // namespace

int fuzz_targets::StatusReader(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto now = state::ParseTimeText("2026-12-17T23:40:00Z").value();
  for (const std::optional<std::int64_t> holder : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0)}) {
    for (const bool json : {false, true}) {
      const state::StatusAnswer answer = state::AnswerFor(bytes, {"/srv", "/srv/korvalen.state"}, holder, json, now);
      switch (answer.exitCode) {
        case state::kStatusChildRuns:
        case state::kStatusChildDown:
        case state::kStatusNotRunning:
        case state::kStatusCheckFails:
          if (json && !nlohmann::json::parse(answer.out, nullptr, false).is_object()) __builtin_trap();
          break;
        case state::kStatusUnreadable:
          if (!answer.out.empty() || answer.err.empty()) __builtin_trap();
          break;
        default: __builtin_trap();
      }
      if (printsRawControls(answer.out) || printsRawControls(answer.err)) __builtin_trap();
    }
  }
  return 0;
}

#ifdef KORVALEN_FUZZ_ENTRY
// libFuzzer's entry point; the regression test calls the target itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_targets::StatusReader(data, size);
}
#endif
