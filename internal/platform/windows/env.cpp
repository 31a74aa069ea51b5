/*
 * Builds a child's environment in steps: ChildEnvironment merges the entries, SortByName orders
 * them and EnvironmentBlock joins them into one string. The first two compare names through the
 * caller's fold, so both should be given the same one.
 */
#include "internal/platform/windows/env.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace platform::win {
namespace {
// The name part of "NAME=value"; a leading "=" belongs to the name. No value
// for an entry without "=".
std::optional<std::string_view> nameOf(std::string_view entry) {
  // Searching from index 1 in "=C:=C:\work" finds the "=" at index 3, which gives the name "=C:".
  const std::size_t equals = entry.find('=', entry.starts_with('=') ? 1 : 0);
  if (equals == std::string_view::npos) return std::nullopt;
  return entry.substr(0, equals);
}
}  // namespace

std::string FoldAsciiCase(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& own,
                                          std::string_view systemRoot, NameFold fold) {
  // Walked from the end, so the first entry seen of each name is its last.
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (auto it = own.rbegin(); it != own.rend(); ++it) {
    if (it->empty()) continue;
    const auto name = nameOf(*it);
    // Entries without a name skip this test, so repeats of them all stay.
    if (name && !seen.insert(fold(*name)).second) continue;
    kept.push_back(*it);
  }
  std::reverse(kept.begin(), kept.end());
  // The literal is folded too, so it matches the folded names in `seen` under the caller's fold.
  if (!seen.contains(fold("SYSTEMROOT"))) kept.push_back("SYSTEMROOT=" + std::string(systemRoot));
  return kept;
}

void SortByName(std::vector<std::string>& entries, NameFold fold) {
  const auto key = [fold](const std::string& entry) {
    const auto name = nameOf(entry);
    return fold(name ? *name : std::string_view(entry));
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
}

std::string EnvironmentBlock(const std::vector<std::string>& entries) {
  std::string block;
  for (const auto& entry : entries) {
    block += entry;
    block += '\0';
  }
  // With no entries the loop wrote no NUL, so this one and the next make the two.
  if (entries.empty()) block += '\0';
  block += '\0';
  return block;
}

}  // namespace platform::win
