#pragma once
#include <string>
#include <string_view>
#include <vector>

// The environment a Windows child receives. Portable, so the merge rules are
// tested everywhere; the Windows launch converts the result to UTF-16.
namespace platform::win {

// Turns a variable name into the form in which two names compare equal when
// Windows takes them for the same variable (it ignores letter case).
using NameFold = std::string (*)(std::string_view name);

// Folds ASCII letters only; the Windows launch passes the system's own
// upper-casing, which knows every script.
std::string FoldAsciiCase(std::string_view name);

// The child's variables, made from the supervisor's own ("NAME=value" each):
// names that differ only in letter case count once, the last one wins and
// stands where it stood; when no SYSTEMROOT is left in any letter case,
// "SYSTEMROOT=" and `systemRoot` is added at the end, since some programs
// cannot start without it. A name may begin with "=" (Windows keeps the
// current directory of each drive in such variables); entries without "="
// pass unchanged, empty ones are dropped.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& own,
                                          std::string_view systemRoot,
                                          NameFold fold = FoldAsciiCase);

// Orders the entries by folded name, as Windows keeps its own block and as
// programs that search it by halves expect; entries of one name keep their
// order.
void SortByName(std::vector<std::string>& entries, NameFold fold = FoldAsciiCase);

// The entries as one block: each followed by a NUL, and one more NUL at the
// end (two for no entries at all, as the system expects).
std::string EnvironmentBlock(const std::vector<std::string>& entries);

}  // namespace platform::win
