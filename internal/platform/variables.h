#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

// Environment variables as lists of "NAME=value" entries, and the rules by
// which a configuration sets them: how a value refers to another variable,
// which names are allowed and when two names are the same variable. Portable,
// so both systems' rules are tested everywhere.
namespace platform {

struct VariableRules {
  // Windows: %NAME% refers to a variable and %% is the sign itself. POSIX:
  // ${NAME} refers and $$ is the sign; any other $ is a fault, since $NAME
  // passed through unexpanded is the mistake users make.
  bool percentReferences = false;
  // POSIX: letters, digits and "_", not a digit first, as shells and the
  // system's utilities accept them.
  bool portableNamesOnly = false;
  // Two names are one variable when their folded forms are equal: Windows
  // ignores letter case, POSIX does not.
  std::string (*fold)(std::string_view name) = nullptr;
};

// This system's rules (posix/variables.cpp, windows/variables.cpp).
const VariableRules& OwnVariableRules();

// The process's own variables as they are now, in the system's order.
std::vector<std::string> OwnVariables();

// Why `name` cannot be a variable's name; empty when it can.
std::string BadVariableName(std::string_view name, const VariableRules& rules);

// The most characters (UTF-16 code units) one value may expand to:
// Windows' limit for one variable, kept everywhere so that a configuration
// means the same on both systems.
inline constexpr std::size_t kMaxValueCharacters = 32767;
// The most bytes a configuration may make the whole environment block.
inline constexpr std::size_t kMaxBlockBytes = 1024 * 1024;

// `value` with every reference replaced by the variable's value in
// `variables`. The error text is the fault's reason and never quotes the
// value, which may be a secret: a NUL, an undefined name, an unclosed
// reference, (POSIX) a "$" that starts no reference, or an expansion longer
// than kMaxValueCharacters, which is found before it is made.
base::Result<std::string> ExpandReferences(std::string_view value, const std::vector<std::string>& variables,
                                           const VariableRules& rules);

// The bytes `variables` take as an environment block: every entry with its
// NUL, and the NUL that ends the block.
std::size_t BlockBytes(const std::vector<std::string>& variables);

// The bytes the entries of `name` take in that block.
std::size_t BlockBytesOf(const std::vector<std::string>& variables, std::string_view name, const VariableRules& rules);

// Sets `name` to `value` in `variables`, in the place of the first entry of
// that name (every other entry of the name goes), or at the end; no value
// removes every entry of the name.
void SetVariable(std::vector<std::string>& variables, std::string_view name, const std::optional<std::string>& value,
                 const VariableRules& rules);

}  // namespace platform
