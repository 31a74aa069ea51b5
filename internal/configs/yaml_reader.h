#pragma once
#include <string_view>

#include "internal/base/error.h"
#include "internal/configs/value.h"

namespace configs {
// Deepest nesting of lists and mappings that a document may have, aliases
// included. Keeps the parser's recursion, and ours, far from the stack's end.
inline constexpr int kMaxDepth = 500;

// Parses the first YAML document of UTF-8 text into a tree of typed values;
// later documents are not read. No document, or a single null, gives a null
// value. A syntax fault stops at once with "yaml: line N: <description>";
// structural faults (a top level that is not a mapping, a key that is not a
// scalar, a key repeated in one mapping) are collected into one
// "yaml: unmarshal errors:\n  <entry>\n  <entry>" error.
base::Result<Value> readDocument(std::string_view text);
}  // namespace configs
