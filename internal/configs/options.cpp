#include "internal/configs/options.h"

#include <string_view>

#include "internal/base/format.h"

namespace configs {
namespace {
constexpr const char* kMsgBadSyntax = "bad flag syntax: %s";
constexpr const char* kMsgNotDefined = "flag provided but not defined: -%s";
constexpr const char* kMsgNeedsArgument = "flag needs an argument: -%s";
constexpr const char* kMsgUsage =
    "Usage of %s:\n"
    "  -config string\n"
    "    \tПуть к конфигурационному файлу (default %q)\n";

constexpr std::string_view kConfigName = "config";

std::string usage(const std::vector<std::string>& args, const std::string& defaultPath) {
  const std::string program = args.empty() ? "" : args[0];
  return base::Format(kMsgUsage, {program, defaultPath});
}

ParsedOptions fail(ParsedOptions parsed, const char* format, std::string_view operand,
                   const std::vector<std::string>& args) {
  const std::string defaultPath = Options{}.configPath;
  parsed.stderrText = base::Format(format, {operand}) + "\n" + usage(args, defaultPath);
  parsed.exitCode = 2;
  return parsed;
}
}  // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A word, a lone dash or the end marker ends the options; what follows is
    // left alone (there are no positional arguments to read).
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(std::move(parsed), kMsgBadSyntax, arg, args);
    }
    std::string_view value;
    bool hasValue = false;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name != kConfigName) {
      if (name == "h" || name == "help") {
        parsed.stderrText = usage(args, Options{}.configPath);
        parsed.exitCode = 0;
        return parsed;
      }
      return fail(std::move(parsed), kMsgNotDefined, name, args);
    }
    if (!hasValue) {
      // The next argument is the value whatever it looks like, "-x" included.
      if (i + 1 == args.size()) return fail(std::move(parsed), kMsgNeedsArgument, name, args);
      value = args[++i];
    }
    parsed.options.configPath = std::string(value);
  }
  return parsed;
}
}  // namespace configs
