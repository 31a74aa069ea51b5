#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "internal/configs/value.h"

namespace configs {
// The warning lines for the keys of regrouped `sections` (see regroup) that
// no field reads: one per unknown key of a known section, one per unknown
// section. `known` holds every key path a field reads ("section.key"). A
// line names the key it probably meant where there is one: the same key in
// another section, else the one known key closest to it, at most two edits
// away.
std::vector<std::string> unknownKeyWarnings(const Value& sections, const std::vector<std::string>& known);

// How many insertions, deletions, substitutions and swaps of two neighbours
// turn `a` into `b` (the optimal string alignment distance), over bytes.
std::size_t editDistance(std::string_view a, std::string_view b);
}  // namespace configs
