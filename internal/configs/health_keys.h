#pragma once
#include <string>
#include <vector>

#include "internal/configs/config.h"

namespace configs {
// The health section's faults, in the loader's "'<key path>' <reason>"
// form, added to `faults` in the order of the section's keys. Made on the
// values as written, before the defaults.
void checkHealthKeys(const Config& config, std::vector<std::string>& faults);

// The section's defaults for what was left out, and its spans capped at
// ten years; nothing changes what the checks do when none is set.
void applyHealthDefaults(Config& config);
}  // namespace configs
