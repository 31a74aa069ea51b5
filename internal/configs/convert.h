#pragma once
#include <string>
#include <vector>

#include "internal/configs/config.h"
#include "internal/configs/value.h"

namespace configs {
// Maps regrouped sections (see regroup) onto the record, field by field in
// the record's order, by lenient conversions: numbers and booleans become
// text, text becomes numbers, booleans and lists. Keys no field takes are
// ignored; a missing key leaves its field at zero. Returns the faults, each
// "'<key path>' <reason>", in field order and within a list in element
// order; the record is meaningful only when there are none. `environment`
// is application.environment as takeEnvironment took it out, if given.
// `known` (if given) gets the path of every key a field reads,
// "section.key", whether or not the file has it.
std::vector<std::string> decodeConfig(const Value& sections, const Value* environment, Config& config,
                                      std::vector<std::string>* known = nullptr);
}  // namespace configs
