#pragma once
#include <cstdint>
#include <string>

namespace kr {
// What an exit code conventionally means, for the indented line under a
// run's end. Informative only: the restart decision looks at the code itself.
std::string describeExitCode(std::int64_t exitCode);
}  // namespace kr
