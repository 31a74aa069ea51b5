#include "internal/platform/windows/cmdline.h"

namespace platform::win {

std::string QuoteArgument(std::string_view argument) {
  if (argument.empty()) return "\"\"";
  const bool hasSpace = argument.find_first_of(" \t") != std::string_view::npos;
  const bool hasEscapable = argument.find_first_of("\"\\") != std::string_view::npos;
  if (!hasSpace && !hasEscapable) return std::string(argument);

  std::string out;
  out.reserve(argument.size() + 8);
  if (hasSpace) out += '"';
  // Backslashes mean something to the run-time only in front of a double
  // quote: there each one must be doubled, elsewhere they stay single.
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      out.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out += c;
  }
  if (hasSpace) {
    // The closing quote follows the trailing run, which must not escape it.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string ComposeCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += QuoteArgument(argument);
  }
  return line;
}

}  // namespace platform::win
