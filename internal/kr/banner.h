#pragma once
#include <string>
#include <vector>

#include "internal/configs/config.h"

namespace kr {
// The messages that open a start, each one line of the supervisor log: what
// the configuration makes korvalen do. A start and -check print the same.
std::vector<std::string> BannerLines(const configs::Config& config);
// The banner without its first line, the start's own: what -check shows.
std::vector<std::string> SettingsLines(const configs::Config& config);
}  // namespace kr
