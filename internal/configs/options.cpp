#include "internal/configs/options.h"

#include <string_view>

#include "internal/base/format.h"

namespace configs {
namespace {
constexpr const char* kMsgBadSyntax = "bad flag syntax: %s";
constexpr const char* kMsgNotDefined = "flag provided but not defined: -%s";
constexpr const char* kMsgNeedsArgument = "flag needs an argument: -%s";
constexpr const char* kMsgBadServiceName =
    "invalid value %q for flag -%s: имя службы — от 1 до 256 латинских букв, цифр и знаков '.', '-', '_'";
constexpr const char* kMsgModesTogether = "flags -%s and -%s cannot be used together";
constexpr const char* kMsgServiceNeedsConfig = "flag -service requires -config";
constexpr const char* kMsgTakesNoValue = "flag -%s takes no value";
constexpr const char* kMsgUsage =
    "Usage of %s:\n"
    "  -config string\n"
    "    \tПуть к конфигурационному файлу (default %q)\n";
// The same form as -config's, in the order of the names.
constexpr const char* kMsgServiceUsage =
    "  -install string\n"
    "    \tУстановить службу Windows с этим именем для конфигурации из -config\n"
    "  -service string\n"
    "    \tИмя службы; так korvalen запускает диспетчер служб Windows\n"
    "  -uninstall string\n"
    "    \tОстановить и удалить службу Windows с этим именем\n";

constexpr std::string_view kConfigName = "config";
constexpr std::string_view kDirName = "dir";
constexpr std::size_t kMaxServiceName = 256;

struct ModeOption {
  std::string_view name;
  Mode mode;
};
constexpr ModeOption kModeOptions[] = {
    {"install", Mode::Install}, {"uninstall", Mode::Uninstall}, {"service", Mode::Service}};
// Requests to a running korvalen: flags without a value.
constexpr ModeOption kRequestOptions[] = {{"restart", Mode::Restart}, {"reload", Mode::Reload}};

std::string_view modeName(Mode mode) {
  for (const auto& option : kModeOptions) {
    if (option.mode == mode) return option.name;
  }
  for (const auto& option : kRequestOptions) {
    if (option.mode == mode) return option.name;
  }
  return {};
}

const ModeOption* findRequestOption(std::string_view name) {
  for (const auto& option : kRequestOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

std::string usage(const std::vector<std::string>& args, bool withService) {
  const std::string program = args.empty() ? "" : args[0];
  std::string text = base::Format(kMsgUsage, {program, Options{}.configPath});
  if (withService) text += kMsgServiceUsage;
  return text;
}

ParsedOptions fail(ParsedOptions parsed, const std::string& line, const std::vector<std::string>& args,
                   bool withService) {
  parsed.stderrText = line + "\n" + usage(args, withService);
  parsed.exitCode = 2;
  return parsed;
}

const ModeOption* findModeOption(std::string_view name, bool withService) {
  if (!withService) return nullptr;
  for (const auto& option : kModeOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}
}  // namespace

bool IsSafeServiceName(const std::string& name) {
  if (name.empty() || name.size() > kMaxServiceName) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

ParsedOptions ParseOptions(const std::vector<std::string>& args, bool withService) {
  ParsedOptions parsed;
  bool configGiven = false;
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
      return fail(std::move(parsed), base::Format(kMsgBadSyntax, {arg}), args, withService);
    }
    std::string_view value;
    bool hasValue = false;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (const ModeOption* request = findRequestOption(name)) {
      if (hasValue) return fail(std::move(parsed), base::Format(kMsgTakesNoValue, {name}), args, withService);
      const Mode earlier = parsed.options.mode;
      if (earlier != Mode::Run && earlier != request->mode) {
        return fail(std::move(parsed), base::Format(kMsgModesTogether, {modeName(earlier), name}), args,
                    withService);
      }
      parsed.options.mode = request->mode;
      continue;
    }
    const ModeOption* modeOption = findModeOption(name, withService);
    if (name != kConfigName && name != kDirName && modeOption == nullptr) {
      if (name == "h" || name == "help") {
        parsed.stderrText = usage(args, withService);
        parsed.exitCode = 0;
        return parsed;
      }
      return fail(std::move(parsed), base::Format(kMsgNotDefined, {name}), args, withService);
    }
    if (!hasValue) {
      // The next argument is the value whatever it looks like, "-x" included.
      if (i + 1 == args.size()) {
        return fail(std::move(parsed), base::Format(kMsgNeedsArgument, {name}), args, withService);
      }
      value = args[++i];
    }
    if (name == kDirName) {
      parsed.options.dir = std::string(value);
      continue;
    }
    if (modeOption == nullptr) {
      parsed.options.configPath = std::string(value);
      configGiven = true;
      continue;
    }
    if (!IsSafeServiceName(std::string(value))) {
      return fail(std::move(parsed), base::Format(kMsgBadServiceName, {value, name}), args, withService);
    }
    const Mode earlier = parsed.options.mode;
    if (earlier != Mode::Run && earlier != modeOption->mode) {
      return fail(std::move(parsed), base::Format(kMsgModesTogether, {modeName(earlier), name}), args,
                  withService);
    }
    parsed.options.mode = modeOption->mode;
    parsed.options.serviceName = std::string(value);
  }
  // The service manager must name the configuration: its current directory
  // is the system's, where no default config.yaml belongs.
  if (parsed.options.mode == Mode::Service && !configGiven) {
    return fail(std::move(parsed), kMsgServiceNeedsConfig, args, withService);
  }
  return parsed;
}
}  // namespace configs
