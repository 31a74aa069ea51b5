#pragma once
#include <string>
#include <vector>

#include "internal/configs/config.h"

namespace kr {
// What would keep a start of `config` from running although the file itself
// is fine: a command the launch cannot find, a working directory or a
// metrics folder that is not there. One line each, none when all is in
// place. Relative paths are taken from the current directory, as a start
// takes them.
std::vector<std::string> RunBlockers(const configs::Config& config);
}  // namespace kr
