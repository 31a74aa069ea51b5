#include "internal/platform/private_file.h"

#include <vector>

namespace platform {
namespace {
constexpr std::uint32_t kGroupAndOthers = 0077;

// The entries of a DACL in SDDL, each without its parentheses; a conditional
// entry's expression may hold parentheses of its own. False when the text is
// no DACL or has no access control at all (a null DACL admits everyone).
bool daclEntries(std::string_view dacl, std::vector<std::string_view>& entries) {
  if (!dacl.starts_with("D:")) return false;
  dacl.remove_prefix(2);
  const std::size_t first = dacl.find('(');
  const std::string_view flags = dacl.substr(0, first);
  if (flags.find("NO_ACCESS_CONTROL") != std::string_view::npos) return false;
  if (first == std::string_view::npos) return true;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = first; i < dacl.size(); ++i) {
    if (dacl[i] == '(' && depth++ == 0) start = i + 1;
    if (dacl[i] == ')' && --depth == 0) entries.push_back(dacl.substr(start, i - start));
    if (depth < 0) return false;
  }
  return depth == 0;
}

// The fields of one entry: type; flags; rights; object; inherited object; trustee[; ...].
std::vector<std::string_view> fieldsOf(std::string_view entry) {
  std::vector<std::string_view> fields;
  while (fields.size() < 6) {
    const std::size_t semicolon = entry.find(';');
    fields.push_back(entry.substr(0, semicolon));
    if (semicolon == std::string_view::npos) break;
    entry.remove_prefix(semicolon + 1);
  }
  return fields;
}

bool deniesOnly(std::string_view type) { return type == "D" || type == "OD" || type == "XD"; }

bool passesOnOnly(std::string_view flags) {
  for (std::size_t i = 0; i + 1 < flags.size(); i += 2) {
    if (flags.substr(i, 2) == "IO") return true;
  }
  return false;
}

bool trusted(std::string_view trustee, const WindowsFileFacts& facts) {
  for (std::string_view known : {"SY", "S-1-5-18", "BA", "S-1-5-32-544", "OW", "S-1-3-4"}) {
    if (trustee == known) return true;
  }
  return trustee == facts.self || trustee == facts.owner || (!facts.account.empty() && trustee == facts.account);
}
}  // namespace

bool IsOwnPrivateFile(const PosixFileFacts& facts) {
  return facts.regular && facts.owner == facts.self && (facts.mode & kGroupAndOthers) == 0 && facts.links == 1;
}

bool IsOwnPrivateFile(const WindowsFileFacts& facts) {
  const bool ownedByUs = !facts.owner.empty() && (facts.owner == facts.self || facts.owner == facts.account);
  if (!facts.regular || facts.links != 1 || !ownedByUs) return false;
  std::vector<std::string_view> entries;
  if (!daclEntries(facts.dacl, entries)) return false;
  for (const std::string_view entry : entries) {
    const auto fields = fieldsOf(entry);
    if (fields.size() < 6) return false;
    if (deniesOnly(fields[0]) || passesOnOnly(fields[1])) continue;
    if (!trusted(fields[5], facts)) return false;
  }
  return true;
}
}  // namespace platform
