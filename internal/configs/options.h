#pragma once
#include <optional>
#include <string>
#include <vector>

namespace configs {
// The command line: one option, the configuration file's path.
struct Options {
  std::string configPath = "config.yaml";
};

// What parsing decided: run with the options, or end at once with exitCode
// after printing stderrText (the usage text, and an error line before it).
struct ParsedOptions {
  Options options;
  std::optional<int> exitCode;
  std::string stderrText;
};

// Parses the arguments; args[0] is the program name, the rest follow it.
ParsedOptions ParseOptions(const std::vector<std::string>& args);
}  // namespace configs
