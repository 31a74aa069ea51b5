#include "internal/configs/options.h"

#include <string_view>
#include <utility>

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
constexpr const char* kMsgNeedsInstall = "flag -%s requires -install";
constexpr const char* kMsgBadAccount =
    "invalid value %q for flag -account: LocalSystem, LocalService, NetworkService, virtual или управляемая "
    "учётная запись службы ДОМЕН\\имя$ (учётные записи с паролем не поддерживаются)";
constexpr const char* kMsgBadStart = "invalid value %q for flag -start: auto, delayed или manual";
constexpr const char* kMsgUsage =
    "Usage of %s:\n"
    "  -config string\n"
    "    \tПуть к конфигурационному файлу (default %q)\n";
// The same form as -config's, in the order of the names.
constexpr const char* kMsgServiceUsage =
    "  -account string\n"
    "    \tУчётная запись службы для -install: LocalSystem, LocalService, NetworkService, virtual или ДОМЕН\\имя$ "
    "(default \"LocalSystem\")\n"
    "  -install string\n"
    "    \tУстановить службу Windows с этим именем для конфигурации из -config\n"
    "  -service string\n"
    "    \tИмя службы; так korvalen запускает диспетчер служб Windows\n"
    "  -start string\n"
    "    \tТип запуска службы для -install: auto, delayed или manual (default \"auto\")\n"
    "  -uninstall string\n"
    "    \tОстановить и удалить службу Windows с этим именем\n";

constexpr std::string_view kConfigName = "config";
constexpr std::string_view kDirName = "dir";
constexpr std::string_view kAccountName = "account";
constexpr std::string_view kStartName = "start";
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

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The -account and -start values, read into the options; false for one that
// is not known.
bool setAccount(std::string_view value, Options& options) {
  constexpr std::pair<std::string_view, ServiceAccount> kNamed[] = {{"LocalSystem", ServiceAccount::LocalSystem},
                                                                    {"LocalService", ServiceAccount::LocalService},
                                                                    {"NetworkService", ServiceAccount::NetworkService},
                                                                    {"virtual", ServiceAccount::Virtual}};
  for (const auto& [name, account] : kNamed) {
    if (sameLetters(value, name)) {
      options.account = account;
      options.managedAccount.clear();
      return true;
    }
  }
  // DOMAIN\name$: one backslash, something on both sides, the closing $.
  const std::size_t slash = value.find('\\');
  if (slash == 0 || slash == std::string_view::npos || value.find('\\', slash + 1) != std::string_view::npos ||
      value.size() < slash + 3 || value.back() != '$') {
    return false;
  }
  options.account = ServiceAccount::Managed;
  options.managedAccount = std::string(value);
  return true;
}

bool setStart(std::string_view value, Options& options) {
  constexpr std::pair<std::string_view, ServiceStart> kStarts[] = {
      {"auto", ServiceStart::Auto}, {"delayed", ServiceStart::Delayed}, {"manual", ServiceStart::Manual}};
  for (const auto& [name, start] : kStarts) {
    if (sameLetters(value, name)) {
      options.start = start;
      return true;
    }
  }
  return false;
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
  std::string_view installOnly;  // -account or -start, given without -install so far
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
    const bool installSetting = withService && (name == kAccountName || name == kStartName);
    if (name != kConfigName && name != kDirName && modeOption == nullptr && !installSetting) {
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
    if (installSetting) {
      const bool known = name == kAccountName ? setAccount(value, parsed.options) : setStart(value, parsed.options);
      if (!known) {
        return fail(std::move(parsed), base::Format(name == kAccountName ? kMsgBadAccount : kMsgBadStart, {value}),
                    args, withService);
      }
      installOnly = name == kAccountName ? kAccountName : kStartName;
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
  if (!installOnly.empty() && parsed.options.mode != Mode::Install) {
    return fail(std::move(parsed), base::Format(kMsgNeedsInstall, {installOnly}), args, withService);
  }
  return parsed;
}
}  // namespace configs
