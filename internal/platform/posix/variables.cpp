/*
 * Copies the process's environment into strings the caller owns, and hands out by reference one
 * set of POSIX variable rules, built once.
 */
#include "internal/platform/variables.h"

#include <unistd.h>

namespace platform {
const VariableRules& OwnVariableRules() {
  static const VariableRules rules{.percentReferences = false, .portableNamesOnly = true, .fold = nullptr};
  return rules;
}

std::vector<std::string> OwnVariables() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}
}  // namespace platform
