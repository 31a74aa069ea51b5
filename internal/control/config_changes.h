#pragma once
#include <string>
#include <vector>

#include "internal/configs/config.h"

namespace control {
// What a reload changed, as the log tells it: one "Изменено: ..." line per
// key whose value differs (a comment or a layout change is no change), the
// environment by variable names only, never their values.
struct ConfigChanges {
  std::vector<std::string> lines;
  // A key under application changed: the child must start again to see it.
  bool application = false;
};

ConfigChanges CompareConfigs(const configs::Config& before, const configs::Config& after);

// Whether any key of the health section differs.
bool HealthChanged(const configs::Config& before, const configs::Config& after);
}  // namespace control
