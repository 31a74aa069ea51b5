#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace configs {
struct Entry;

// One node of a configuration document after parsing: scalars already typed,
// mappings in file order. Lists keep their elements as they were written; only
// mappings are flattened later on.
struct Value {
  enum class Kind { Null, Text, Int, Uint, Float, Bool, Timestamp, List, Map };

  Kind kind = Kind::Null;
  std::string text;               // every scalar but null, as written
  std::int64_t intValue = 0;      // Int
  std::uint64_t uintValue = 0;    // Uint: an integer above the signed range
  double floatValue = 0;          // Float
  bool boolValue = false;         // Bool
  std::vector<Value> items;       // List
  std::vector<Entry> entries;     // Map, in file order
  int line = 0;                   // where the node starts, counted from 1
};

struct Entry {
  std::string key;
  int keyLine = 0;
  Value value;
};
}  // namespace configs
