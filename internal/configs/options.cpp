/*
 * Reads the command line into ParsedOptions, or into an error or help text with an exit code.
 * ParseOptions() walks the arguments once, looks each name up in kOptions, takes its value and
 * stores it; rules that join several options are checked after the walk, so the order of the
 * arguments doesn't matter to them. The same table drives the usage text and the names in
 * messages. With withService false the service options are treated as not defined and are left out
 * of the usage.
 */
#include "internal/configs/options.h"

#include <string_view>

#include "internal/base/format.h"

namespace configs {
namespace {
constexpr const char* kMsgBadSyntax = "bad flag syntax: %s";
constexpr const char* kMsgNotDefined = "flag provided but not defined: -%s";
constexpr const char* kMsgNeedsArgument = "flag needs an argument: -%s";
constexpr const char* kMsgBadBoolean = "invalid boolean value %q for -%s: parse error";
constexpr const char* kMsgBadServiceName =
    "invalid value %q for flag -%s: имя службы — от 1 до 256 латинских букв, цифр и знаков '.', '-', '_'";
constexpr const char* kMsgModesTogether = "flags -%s and -%s cannot be used together";
constexpr const char* kMsgServiceNeedsConfig = "flag -service requires -config";
constexpr const char* kMsgNeedsStatus = "flag -%s requires -status";
constexpr const char* kMsgDirNeedsRequest = "flag -dir requires -status, -restart or -reload";
constexpr const char* kMsgTakesNoValue = "flag -%s takes no value";
constexpr const char* kMsgNeedsInstall = "flag -%s requires -install";
constexpr const char* kMsgBadAccount =
    "invalid value %q for flag -account: LocalSystem, LocalService, NetworkService, virtual или управляемая "
    "учётная запись службы ДОМЕН\\имя$ (учётные записи с паролем не поддерживаются)";
constexpr const char* kMsgBadStart = "invalid value %q for flag -start: auto, delayed или manual";
constexpr const char* kMsgUsageHead = "Usage of %s:\n";

constexpr std::size_t kMaxServiceName = 256;

// Text must have a value, after "=" or as the next argument. Flag may have one just after "=", and
// without it means true.
enum class Takes { Text, Flag };

// One option; the usage text lists them in this order, by name.
struct Option {
  std::string_view name;
  Takes takes;
  // ParseOptions() dereferences this for options it has no branch of its own for. A new option
  // without a mode therefore needs its own branch there, as config, dir, json, account and start
  // have.
  std::optional<Mode> mode;  // the mode the option selects, if any
  bool serviceOnly;          // defined only where the system has services
  const char* usage;         // %q stands for -config's default
};
// usage() recognises this text by its address and fills in the default, so the table entry must
// use this constant and not a copy of the words.
constexpr const char* kConfigUsage = "Путь к конфигурационному файлу (default %q)";
const Option kOptions[] = {
    {"account", Takes::Text, std::nullopt, true,
     "Учётная запись службы для -install: LocalSystem, LocalService, NetworkService, virtual или ДОМЕН\\имя$ "
     "(default \"LocalSystem\")"},
    {"check", Takes::Flag, Mode::Check, false, "Проверить конфигурацию, как при запуске, и выйти, ничего не запуская"},
    {"config", Takes::Text, std::nullopt, false, kConfigUsage},
    {"dir", Takes::Text, std::nullopt, false, "Папка korvalen для -status, -restart и -reload (по умолчанию текущая)"},
    {"install", Takes::Text, Mode::Install, true, "Установить службу Windows с этим именем для конфигурации из -config"},
    {"json", Takes::Flag, std::nullopt, false, "С -status: вывести состояние в JSON"},
    {"reload", Takes::Flag, Mode::Reload, false, "Попросить korvalen этой папки перечитать конфигурацию"},
    {"restart", Takes::Flag, Mode::Restart, false, "Попросить korvalen этой папки перезапустить приложение сейчас"},
    {"service", Takes::Text, Mode::Service, true, "Имя службы; так korvalen запускает диспетчер служб Windows"},
    {"start", Takes::Text, std::nullopt, true, "Тип запуска службы для -install: auto, delayed или manual (default \"auto\")"},
    {"status", Takes::Flag, Mode::Status, false, "Показать состояние korvalen, запущенного в папке"},
    {"uninstall", Takes::Text, Mode::Uninstall, true, "Остановить и удалить службу Windows с этим именем"},
    {"version", Takes::Flag, Mode::Version, false, "Показать версию, коммит и дату сборки"},
};

// Finds the option that selects a mode, for messages. Each mode in the table has one row; Run has
// none and gives an empty name.
std::string_view modeName(Mode mode) {
  for (const auto& option : kOptions) {
    if (option.mode == mode) return option.name;
  }
  return {};
}

std::string usage(const std::vector<std::string>& args, bool withService) {
  const std::string program = args.empty() ? "" : args[0];
  std::string text = base::Format(kMsgUsageHead, {program});
  for (const auto& option : kOptions) {
    if (option.serviceOnly && !withService) continue;
    // Other usage texts are added as they stand and don't pass through Format. The default path is
    // read from a fresh Options, so the help follows a change of that default.
    text += "  -" + std::string(option.name) + (option.takes == Takes::Text ? " string" : "") + "\n    \t" +
            (option.usage == kConfigUsage ? base::Format(kConfigUsage, {Options{}.configPath}) : option.usage) + "\n";
  }
  return text;
}

// Ends parsing with the message, the usage and exit code 2. The options read so far are handed
// back too, so a caller has to look at the exit code before using them.
ParsedOptions fail(ParsedOptions parsed, const std::string& line, const std::vector<std::string>& args,
                   bool withService) {
  parsed.stderrText = line + "\n" + usage(args, withService);
  parsed.exitCode = 2;
  return parsed;
}

// A service option where services are not offered gives null, the same as an unknown name, and so
// gets the same message.
const Option* findOption(std::string_view name, bool withService) {
  for (const auto& option : kOptions) {
    if (option.name == name && (withService || !option.serviceOnly)) return &option;
  }
  return nullptr;
}

// Folds just the ASCII letters, so the result doesn't depend on the locale.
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
      // An earlier -account may have left a managed name; clearing it makes the last -account the
      // one that counts.
      options.managedAccount.clear();
      return true;
    }
  }
  // DOMAIN\name$: one backslash, something on both sides, the closing $.
  const std::size_t slash = value.find('\\');
  // The search for a second backslash comes after the npos test, which keeps slash + 1 and slash +
  // 3 from wrapping. The size test asks for at least one character between the backslash and the
  // dollar: D\a$ has length 4 = 1 + 3 and passes, D\$ has 3 and doesn't.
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


// The forms a flag's value may take after "=".
std::optional<bool> readFlag(std::string_view value) {
  // Accepts the same twelve spellings as readBool(); other text, the empty value of "-json="
  // included, gives nullopt and becomes an error.
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (value == yes) return true;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (value == no) return false;
  }
  return std::nullopt;
}
}  // namespace

bool IsSafeServiceName(const std::string& name) {
  if (name.empty() || name.size() > kMaxServiceName) return false;
  // Works on bytes, so a letter outside ASCII is refused at its first byte, and the limit of 256
  // counts bytes as well.
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

ParsedOptions ParseOptions(const std::vector<std::string>& args, bool withService) {
  ParsedOptions parsed;
  bool dirGiven = false;
  std::string_view installOnly;  // -account or -start, given without -install so far
  // Starts at 1 because the first argument is the program's name, which just the usage text needs.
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
    // name and value are views into args and are copied into strings where they are stored.
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(std::move(parsed), base::Format(kMsgBadSyntax, {arg}), args, withService);
    }
    std::string_view value;
    bool hasValue = false;
    // Splits at the first "=", so "-dir=a=b" gives the folder "a=b", and "-dir=" gives an empty
    // value instead of taking the next argument.
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const Option* option = findOption(name, withService);
    if (option == nullptr) {
      // Help is asked for after the lookup fails, since it has no row in the table. It ends
      // parsing at once with code 0, whatever options came before it.
      if (name == "h" || name == "help") {
        parsed.stderrText = usage(args, withService);
        parsed.exitCode = 0;
        return parsed;
      }
      return fail(std::move(parsed), base::Format(kMsgNotDefined, {name}), args, withService);
    }
    bool on = true;
    if (option->takes == Takes::Flag) {
      // A request is sent or not: it has no value to give.
      if (hasValue && (option->mode == Mode::Restart || option->mode == Mode::Reload)) {
        return fail(std::move(parsed), base::Format(kMsgTakesNoValue, {name}), args, withService);
      }
      // A flag takes its value only after "="; the next argument is not it.
      if (hasValue) {
        const auto read = readFlag(value);
        if (!read) return fail(std::move(parsed), base::Format(kMsgBadBoolean, {value, name}), args, withService);
        on = *read;
      }
    } else if (!hasValue) {
      // The next argument is the value whatever it looks like, "-x" included.
      if (i + 1 == args.size()) {
        return fail(std::move(parsed), base::Format(kMsgNeedsArgument, {name}), args, withService);
      }
      // Moves the loop past the value. In "-dir -status" the folder is thus "-status" and no mode
      // is chosen.
      value = args[++i];
    }
    if (name == "config") {
      parsed.options.configPath = std::string(value);
      // Noted apart from the path because the path has a default: the check for -service below
      // needs to know whether it was really given.
      parsed.options.configGiven = true;
      continue;
    }
    if (name == "dir") {
      parsed.options.dir = std::string(value);
      dirGiven = true;
      continue;
    }
    if (name == "json") {
      // The last one counts, so "-json -json=false" leaves JSON off.
      parsed.options.json = on;
      continue;
    }
    if (name == "account" || name == "start") {
      const bool known = name == "account" ? setAccount(value, parsed.options) : setStart(value, parsed.options);
      if (!known) {
        return fail(std::move(parsed), base::Format(name == "account" ? kMsgBadAccount : kMsgBadStart, {value}), args,
                    withService);
      }
      // Takes the name from the static table; with both options given, the later one is named in
      // the message.
      installOnly = option->name;
      continue;
    }
    // The Text options that get this far are install, service and uninstall, and their value is a
    // service name.
    if (option->takes == Takes::Text && !IsSafeServiceName(std::string(value))) {
      return fail(std::move(parsed), base::Format(kMsgBadServiceName, {value, name}), args, withService);
    }
    // A flag switched off, as in "-status=false", selects nothing, but it doesn't undo a mode
    // chosen earlier either.
    if (!on) continue;
    const Mode earlier = parsed.options.mode;
    // The same mode may be given again, and for a service option the later name then counts. Two
    // different modes, such as "-status -check", are refused with both names.
    if (earlier != Mode::Run && earlier != *option->mode) {
      return fail(std::move(parsed), base::Format(kMsgModesTogether, {modeName(earlier), name}), args, withService);
    }
    parsed.options.mode = *option->mode;
    if (option->takes == Takes::Text) parsed.options.serviceName = std::string(value);
  }
  // The service manager must name the configuration: its current directory
  // is the system's, where no default config.yaml belongs.
  if (parsed.options.mode == Mode::Service && !parsed.options.configGiven) {
    return fail(std::move(parsed), kMsgServiceNeedsConfig, args, withService);
  }
  // Checked after the loop so that "-start auto" may stand before "-install".
  if (!installOnly.empty() && parsed.options.mode != Mode::Install) {
    return fail(std::move(parsed), base::Format(kMsgNeedsInstall, {installOnly}), args, withService);
  }
  if (parsed.options.mode != Mode::Status && parsed.options.json) {
    return fail(std::move(parsed), base::Format(kMsgNeedsStatus, {"json"}), args, withService);
  }
  const Mode mode = parsed.options.mode;
  // The folder has a meaning for the three requests to a running korvalen, so with any other mode,
  // a plain run included, -dir is refused rather than ignored.
  if (dirGiven && mode != Mode::Status && mode != Mode::Restart && mode != Mode::Reload) {
    return fail(std::move(parsed), kMsgDirNeedsRequest, args, withService);
  }
  return parsed;
}
}  // namespace configs
