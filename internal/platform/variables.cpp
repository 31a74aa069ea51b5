/*
 * Expands the references in a configured value, and looks up, measures and edits lists of
 * "NAME=value" entries, under rules the caller passes in. Names are split off by nameOf and
 * compared through folded, so lookup, BlockBytesOf and SetVariable agree on which entries are one
 * variable. ExpandReferences walks the value twice through expand, first to measure the result and
 * then to build it. No state outlives a call.
 */
#include "internal/platform/variables.h"

#include <algorithm>

#include "internal/base/format.h"

namespace platform {
namespace {
constexpr const char* kMsgUndefined = "refers to undefined variable %q";
constexpr const char* kMsgUnclosedBrace = "has a ${ without its closing }";
// This text goes to base::Error as it stands, not through base::Format, so its bare % signs are
// not read as placeholders.
constexpr const char* kMsgUnclosedPercent = "has a % that starts a reference without its closing %";
constexpr const char* kMsgLoneDollar = "has a $ that starts no ${NAME}: $$ stands for the sign itself";
constexpr const char* kMsgEmptyName = "empty";
constexpr const char* kMsgEquals = "contains \"=\"";
constexpr const char* kMsgNul = "contains a NUL";
constexpr const char* kMsgNulInValue = "has a NUL in its value, where every system would end it";
constexpr const char* kMsgTooLong = "expands to more than %d characters";
constexpr const char* kMsgNotPortable = "only letters, digits and \"_\" are allowed, not a digit first";

// The name part of "NAME=value"; a leading "=" belongs to the name (Windows
// keeps each drive's directory in such variables).
std::string_view nameOf(std::string_view entry) {
  // The search starts past a leading "=", so "=C:=C:\dir" gives "=C:". Without another "=" the
  // result is the whole entry, and callers take equal sizes to mean an entry that sets no
  // variable.
  return entry.substr(0, std::min(entry.find('=', entry.starts_with('=') ? 1 : 0), entry.size()));
}

std::string folded(std::string_view name, const VariableRules& rules) {
  return rules.fold != nullptr ? rules.fold(name) : std::string(name);
}

// The view returned points into `variables` and holds only while that entry is unchanged.
std::optional<std::string_view> lookup(const std::vector<std::string>& variables, std::string_view name,
                                       const VariableRules& rules) {
  const std::string want = folded(name, rules);
  // The last of two entries of one name is the one that counts.
  for (auto it = variables.rbegin(); it != variables.rend(); ++it) {
    const std::string_view entry = *it;
    const std::string_view entryName = nameOf(entry);
    if (entryName.size() < entry.size() && folded(entryName, rules) == want) {
      // "EMPTY=" gives an empty view, which counts as found and so differs from nullopt.
      return entry.substr(entryName.size() + 1);
    }
  }
  return std::nullopt;
}

bool portableName(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}
// Hands `piece` each part of `value` with its references replaced, in order;
// the error is ExpandReferences' own.
template <typename Piece>
base::Error expand(std::string_view value, const std::vector<std::string>& variables, const VariableRules& rules,
                   Piece&& piece) {
  const char sign = rules.percentReferences ? '%' : '$';
  for (std::size_t i = 0; i < value.size();) {
    const std::size_t at = value.find(sign, i);
    piece(value.substr(i, at == std::string_view::npos ? std::string_view::npos : at - i));
    if (at == std::string_view::npos) break;
    // Tested before a reference, or "%%" would be read as one with an empty name. "a$$b" hands on
    // "a", "$" and "b".
    if (at + 1 < value.size() && value[at + 1] == sign) {
      piece(value.substr(at, 1));
      i = at + 2;
      continue;
    }
    std::size_t nameStart = at + 1;
    if (!rules.percentReferences) {
      if (at + 1 >= value.size() || value[at + 1] != '{') return base::Error(kMsgLoneDollar);
      ++nameStart;
    }
    const std::size_t close = value.find(rules.percentReferences ? '%' : '}', nameStart);
    if (close == std::string_view::npos) {
      return base::Error(rules.percentReferences ? kMsgUnclosedPercent : kMsgUnclosedBrace);
    }
    const std::string_view name = value.substr(nameStart, close - nameStart);
    const auto found = lookup(variables, name, rules);
    if (!found) return base::Error(base::Format(kMsgUndefined, {name}));
    // The value goes out as it is and is not searched again: a "${X}" inside it stays text, so
    // variables that refer to each other cannot loop.
    piece(*found);
    i = close + 1;
  }
  return {};
}

// Characters as Windows counts them: UTF-16 code units.
std::size_t utf16Units(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // "я" (D1 8F) counts 1; "😀" (F0 9F 98 80) counts 1 here and 1 more below.
    if ((byte & 0xC0) != 0x80) ++units;  // each character's first byte
    if (byte >= 0xF0) ++units;           // beyond the BMP: a surrogate pair
  }
  return units;
}
}  // namespace

std::string BadVariableName(std::string_view name, const VariableRules& rules) {
  if (name.empty()) return kMsgEmptyName;
  // Stricter than nameOf: a name like "=C:" may stand in a list but is refused here.
  if (name.find('=') != std::string_view::npos) return kMsgEquals;
  if (name.find('\0') != std::string_view::npos) return kMsgNul;
  if (rules.portableNamesOnly && !portableName(name)) return kMsgNotPortable;
  return {};
}

base::Result<std::string> ExpandReferences(std::string_view value, const std::vector<std::string>& variables,
                                           const VariableRules& rules) {
  if (value.find('\0') != std::string_view::npos) return {{}, base::Error(kMsgNulInValue)};
  // The length first: a few lines that double each other reach gigabytes.
  std::size_t units = 0;
  // This pass stores nothing and meets every fault the second could, so the second's result can be
  // ignored. Both need the same arguments.
  if (base::Error err = expand(value, variables, rules, [&](std::string_view piece) { units += utf16Units(piece); })) {
    return {{}, err};
  }
  if (units > kMaxValueCharacters) {
    return {{}, base::Error(base::Format(kMsgTooLong, {std::to_string(kMaxValueCharacters)}))};
  }
  std::string out;
  expand(value, variables, rules, [&](std::string_view piece) { out.append(piece); });
  return {std::move(out), {}};
}

std::size_t BlockBytes(const std::vector<std::string>& variables) {
  std::size_t bytes = 1;  // the empty entry that ends the block
  for (const std::string& entry : variables) bytes += entry.size() + 1;
  return bytes;
}

std::size_t BlockBytesOf(const std::vector<std::string>& variables, std::string_view name, const VariableRules& rules) {
  const std::string want = folded(name, rules);
  std::size_t bytes = 0;
  for (const std::string& entry : variables) {
    const std::string_view entryName = nameOf(entry);
    // Sums duplicates and leaves out the block's final NUL, so BlockBytes minus this is the
    // block's size once the name is removed.
    if (entryName.size() < entry.size() && folded(entryName, rules) == want) bytes += entry.size() + 1;
  }
  return bytes;
}

void SetVariable(std::vector<std::string>& variables, std::string_view name, const std::optional<std::string>& value,
                 const VariableRules& rules) {
  const std::string want = folded(name, rules);
  bool placed = false;
  std::vector<std::string> kept;
  kept.reserve(variables.size() + 1);
  for (std::string& entry : variables) {
    const std::string_view entryName = nameOf(entry);
    // An entry without "=" is kept whatever its text. The name is compared before the move, since
    // entryName views the entry.
    if (entryName.size() == entry.size() || folded(entryName, rules) != want) {
      kept.push_back(std::move(entry));
    } else if (value && !placed) {
      // Written in the caller's spelling; `placed` then makes later entries of the name drop out.
      kept.push_back(std::string(name) + "=" + *value);
      placed = true;
    }
  }
  if (value && !placed) kept.push_back(std::string(name) + "=" + *value);
  variables = std::move(kept);
}

}  // namespace platform
