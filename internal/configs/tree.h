#pragma once
#include <optional>
#include <string>
#include <vector>

#include "internal/configs/value.h"

namespace configs {
// Turns every key of every mapping to lower case (ASCII letters), at any depth
// and in mappings inside lists. Where two keys of one mapping become equal,
// the later one's value is kept and the key's path (lowered keys joined by
// full stops, "[i]" for a list's element) is added to `repeated`, once.
void lowerKeys(Value& value, std::vector<std::string>& repeated);

// Takes application.environment out of the parsed document, to be read
// before keys are folded and mappings flattened: variable names keep their
// letter case and order, and a null value (which removes a variable) is kept.
// Section and key match in any letter case; the dotted top-level form wins
// over the nested one, and of two equal keys the later; two in one mapping
// add "application.environment" to `repeated`. No value when neither is
// given.
std::optional<Value> takeEnvironment(Value& document, std::vector<std::string>& repeated);

// Flattens the mappings of `root` into key paths joined by full stops and
// gathers the leaves again by their paths. A leaf is any value that is not a
// mapping; null leaves and empty mappings are dropped. Where a dotted key and
// nested keys give the same path, the longer key at the first place they
// differ wins (application.command beats command inside application); where
// one path continues another, the longer path wins. The result is a mapping
// of sections to mappings of fields; below the field level the rest of a path
// stays one key, since nothing reads deeper than a field.
Value regroup(const Value& root);
}  // namespace configs
