#include "internal/platform/private_file.h"

#include <charconv>
#include <optional>
#include <vector>

namespace platform {
namespace {
constexpr std::uint32_t kGroupAndOthers = 0077;
constexpr std::uint32_t kGroupAndOthersWrite = 0022;
constexpr std::string_view kAdministrators = "S-1-5-32-544";

// The rights that change a file or take it over: writing or appending,
// deleting, its permissions and its owner, and the generic rights that
// include them (GENERIC_ALL, GENERIC_WRITE, MAXIMUM_ALLOWED).
constexpr std::uint32_t kChangeRights = 0x2 | 0x4 | 0x10000 | 0x40000 | 0x80000 | 0x10000000 | 0x40000000 | 0x2000000;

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

// The access mask of an entry's rights: a number ("0x1200a9") or letters
// two at a time ("FRFX"); none when the text is neither.
std::optional<std::uint32_t> rightsMask(std::string_view rights) {
  std::uint32_t mask = 0;
  if (rights.starts_with("0x") || rights.starts_with("0X")) {
    const char* end = rights.data() + rights.size();
    const auto [at, err] = std::from_chars(rights.data() + 2, end, mask, 16);
    if (err != std::errc() || at != end || rights.size() == 2) return std::nullopt;
    return mask;
  }
  static constexpr struct {
    std::string_view letters;
    std::uint32_t mask;
  } kNamed[] = {{"GA", 0x10000000}, {"GR", 0x80000000}, {"GW", 0x40000000}, {"GX", 0x20000000}, {"RC", 0x20000},
                {"SD", 0x10000},    {"WD", 0x40000},    {"WO", 0x80000},    {"CC", 0x1},        {"DC", 0x2},
                {"LC", 0x4},        {"SW", 0x8},        {"RP", 0x10},       {"WP", 0x20},       {"DT", 0x40},
                {"LO", 0x80},       {"CR", 0x100},      {"FA", 0x1F01FF},   {"FR", 0x120089},   {"FW", 0x120116},
                {"FX", 0x1200A0},   {"KA", 0xF003F},    {"KR", 0x20019},    {"KW", 0x20006},    {"KX", 0x20019}};
  if (rights.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < rights.size(); i += 2) {
    const std::string_view token = rights.substr(i, 2);
    bool known = false;
    for (const auto& named : kNamed) {
      if (named.letters == token) {
        mask |= named.mask;
        known = true;
      }
    }
    if (!known) return std::nullopt;
  }
  return mask;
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
bool ownedByUs(const WindowsFileFacts& facts) {
  return !facts.owner.empty() && (facts.owner == facts.self || facts.owner == facts.account);
}

// Whether the DACL can be read and none of its entries lets someone other
// than the trusted in with rights that `counts` (given the entry's rights
// text) says count.
template <typename Counts>
bool admitsOnlyTrusted(const WindowsFileFacts& facts, Counts counts) {
  std::vector<std::string_view> entries;
  if (!daclEntries(facts.dacl, entries)) return false;
  for (const std::string_view entry : entries) {
    const auto fields = fieldsOf(entry);
    if (fields.size() < 6) return false;
    if (deniesOnly(fields[0]) || passesOnOnly(fields[1])) continue;
    if (!trusted(fields[5], facts) && counts(fields[2])) return false;
  }
  return true;
}
}  // namespace

bool IsOwnPrivateFile(const PosixFileFacts& facts) {
  return facts.regular && facts.owner == facts.self && (facts.mode & kGroupAndOthers) == 0 && facts.links == 1;
}

bool IsOwnFileNoOneElseWrites(const PosixFileFacts& facts) {
  return facts.regular && facts.owner == facts.self && (facts.mode & kGroupAndOthersWrite) == 0 && facts.links == 1;
}

bool IsOwnPrivateFile(const WindowsFileFacts& facts) {
  if (!facts.regular || facts.links != 1 || !ownedByUs(facts)) return false;
  return admitsOnlyTrusted(facts, [](std::string_view) { return true; });
}

bool IsOwnFileNoOneElseWrites(const WindowsFileFacts& facts) {
  if (!facts.regular || facts.links != 1) return false;
  if (!ownedByUs(facts) && facts.owner != kAdministrators) return false;
  return admitsOnlyTrusted(facts, [](std::string_view rights) {
    const std::optional<std::uint32_t> mask = rightsMask(rights);
    return !mask || (*mask & kChangeRights) != 0;
  });
}
}  // namespace platform
