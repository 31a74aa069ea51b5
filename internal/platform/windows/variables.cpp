#include "internal/platform/variables.h"

#include <windows.h>

#include "internal/platform/windows/common.h"
#include "internal/platform/windows/env.h"

namespace platform {
namespace {
// Windows' own notion of "the same name" for variables: upper case by the
// invariant rules, so names outside ASCII merge as the system merges them.
std::string upperName(std::string_view name) {
  const std::wstring wide = win::Widen(name);
  if (wide.empty()) return {};
  std::wstring upper(wide.size(), L'\0');
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                                upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (n != static_cast<int>(upper.size())) return win::FoldAsciiCase(name);
  return win::Narrow(upper);
}
}  // namespace

const VariableRules& OwnVariableRules() {
  static const VariableRules rules{.percentReferences = true, .portableNamesOnly = false, .fold = upperName};
  return rules;
}

std::vector<std::string> OwnVariables() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    entries.push_back(win::Narrow(text));
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}
}  // namespace platform
