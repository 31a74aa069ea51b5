#include "internal/configs/tree.h"

#include <map>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

namespace configs {
namespace {
struct Leaf {
  std::vector<std::string> keys;  // the keys along the way, as written
  const Value* value = nullptr;
};

// True when `candidate` comes from the longer key at the first place where the
// two key lists, joined to the same path, differ.
bool morePrecise(const std::vector<std::string>& candidate, const std::vector<std::string>& current) {
  for (std::size_t i = 0; i < candidate.size() && i < current.size(); ++i) {
    if (candidate[i] != current[i]) return candidate[i].size() > current[i].size();
  }
  return candidate.size() < current.size();
}

void flatten(const Value& map, std::vector<std::string>& keys, std::map<std::string, Leaf>& leaves) {
  for (const Entry& entry : map.entries) {
    keys.push_back(entry.key);
    if (entry.value.kind == Value::Kind::Map) {
      flatten(entry.value, keys, leaves);
    } else if (entry.value.kind != Value::Kind::Null) {
      std::string path;
      for (const auto& key : keys) {
        if (&key != &keys.front()) path += '.';
        path += key;
      }
      auto [slot, inserted] = leaves.try_emplace(path, Leaf{keys, &entry.value});
      if (!inserted && morePrecise(keys, slot->second.keys)) slot->second = Leaf{keys, &entry.value};
    }
    keys.pop_back();
  }
}

bool equalsLowered(std::string_view key, std::string_view lower) {
  if (key.size() != lower.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Removes every entry `key` (any letter case) from `map`; the last one's
// value. `found` counts the entries removed.
std::optional<Value> takeKey(Value& map, std::string_view key, int& found) {
  std::optional<Value> taken;
  std::erase_if(map.entries, [&](Entry& entry) {
    if (!equalsLowered(entry.key, key)) return false;
    taken = std::move(entry.value);
    ++found;
    return true;
  });
  return taken;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Finds the child mapping `key` of `map`, or adds it. Leaves arrive sorted by
// path, so every path under one prefix comes in one run and the child, when
// it exists, is the last entry.
Value& childMap(Value& map, const std::string& key) {
  if (!map.entries.empty() && map.entries.back().key == key) return map.entries.back().value;
  Value child;
  child.kind = Value::Kind::Map;
  map.entries.push_back({key, 0, std::move(child)});
  return map.entries.back().value;
}

// lowerKeys for the mapping or list at `path`.
void lowerKeysAt(Value& value, const std::string& path, std::vector<std::string>& repeated) {
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    lowerKeysAt(value.items[i], path + "[" + std::to_string(i) + "]", repeated);
  }
  if (value.kind != Value::Kind::Map) return;
  struct Seen {
    std::size_t at;  // in `lowered`
    bool told = false;
  };
  std::vector<Entry> lowered;
  std::unordered_map<std::string, Seen> index;
  for (Entry& entry : value.entries) {
    for (char& c : entry.key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string keyPath = path.empty() ? entry.key : path + "." + entry.key;
    lowerKeysAt(entry.value, keyPath, repeated);
    const auto [slot, inserted] = index.try_emplace(entry.key, Seen{lowered.size()});
    if (inserted) {
      lowered.push_back(std::move(entry));
      continue;
    }
    lowered[slot->second.at].value = std::move(entry.value);
    if (!slot->second.told) repeated.push_back(keyPath);
    slot->second.told = true;
  }
  value.entries = std::move(lowered);
}
}  // namespace

std::optional<Value> takeEnvironment(Value& document, std::vector<std::string>& repeated) {
  if (document.kind != Value::Kind::Map) return std::nullopt;
  constexpr const char* kPath = "application.environment";
  bool twice = false;
  std::optional<Value> nested;
  for (Entry& entry : document.entries) {
    if (entry.value.kind != Value::Kind::Map || !equalsLowered(entry.key, "application")) continue;
    int found = 0;
    if (auto taken = takeKey(entry.value, "environment", found)) nested = std::move(taken);
    twice = twice || found > 1;
  }
  int found = 0;
  auto dotted = takeKey(document, kPath, found);
  if (twice || found > 1) repeated.push_back(kPath);
  return dotted ? std::move(dotted) : std::move(nested);
}

void lowerKeys(Value& value, std::vector<std::string>& repeated) { lowerKeysAt(value, "", repeated); }

Value regroup(const Value& root) {
  std::map<std::string, Leaf> leaves;
  std::vector<std::string> keys;
  if (root.kind == Value::Kind::Map) flatten(root, keys, leaves);

  Value grouped;
  grouped.kind = Value::Kind::Map;
  for (auto it = leaves.begin(); it != leaves.end(); ++it) {
    const std::string& path = it->first;
    // A path that another one continues is a mapping there, not this leaf.
    const auto next = leaves.lower_bound(path + ".");
    if (next != leaves.end() && startsWith(next->first, path + ".")) continue;
    const std::size_t first = path.find('.');
    if (first == std::string::npos) {
      grouped.entries.push_back({path, 0, *it->second.value});
      continue;
    }
    Value& section = childMap(grouped, path.substr(0, first));
    const std::size_t second = path.find('.', first + 1);
    if (second == std::string::npos) {
      section.entries.push_back({path.substr(first + 1), 0, *it->second.value});
      continue;
    }
    Value& field = childMap(section, path.substr(first + 1, second - first - 1));
    field.entries.push_back({path.substr(second + 1), 0, *it->second.value});
  }
  return grouped;
}
}  // namespace configs
