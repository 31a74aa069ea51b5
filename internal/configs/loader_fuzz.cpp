// Feeds arbitrary bytes to the configuration loader. Every input must end in
// a record or an error value: no crash, no exception, no hang, no leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/configs/loader.h"
#include "test/fuzz_targets.h"

int fuzz_targets::Loader(const std::uint8_t* data, std::size_t size) {
  const auto [config, err] =
      configs::loadConfigFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  // A loaded record always has a command and no zero where a default belongs.
  if (!err && (config.Application.Command.empty() || config.Restart.Delay == 0 || config.Logging.MaxAge == 0)) {
    __builtin_trap();
  }
  return 0;
}

#ifdef KORVALEN_FUZZ_ENTRY
// libFuzzer's entry point; the regression test calls the target itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz_targets::Loader(data, size);
}
#endif
