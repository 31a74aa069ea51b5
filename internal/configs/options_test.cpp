/*
 * Runs the command-line parser over tables of argument lists and compares the resulting options,
 * exit code and error text with literal expectations. Rows hold the arguments without the program
 * name; withProgram puts it in front, and ParseOptions is called either plain or with the service
 * options switched on. Both variants of the usage text are built from shared fragments, so the
 * wording of a common option is kept in one place. Accepted input must leave exitCode empty, help
 * must end with 0 and a usage error with 2. Where whole texts are compared, a single changed tab
 * or line break fails the test.
 */
#include "internal/configs/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// The usage text lists the options alphabetically and is cut into fragments where the service
// options slot in: -account goes before this one, -install after kConfigUsage, -service and -start
// after kJsonUsage, -uninstall after kStatusUsage. A new option has to go into the fragment that
// keeps this order in both variants.
const std::string kCheckUsage =
    "  -check\n"
    "    \tПроверить конфигурацию, как при запуске, и выйти, ничего не запуская\n";
// An option with a value shows the word string after its name. The default quoted for -config has
// to agree with the initial value of Options::configPath, which AcceptedForms checks with an empty
// argument list.
const std::string kConfigUsage =
    "  -config string\n"
    "    \tПуть к конфигурационному файлу (default \"config.yaml\")\n"
    "  -dir string\n"
    "    \tПапка korvalen для -status, -restart и -reload (по умолчанию текущая)\n";
// These three are flags, so no type word follows their names.
const std::string kJsonUsage =
    "  -json\n"
    "    \tС -status: вывести состояние в JSON\n"
    "  -reload\n"
    "    \tПопросить korvalen этой папки перечитать конфигурацию\n"
    "  -restart\n"
    "    \tПопросить korvalen этой папки перезапустить приложение сейчас\n";
const std::string kStatusUsage =
    "  -status\n"
    "    \tПоказать состояние korvalen, запущенного в папке\n";
const std::string kVersionUsage =
    "  -version\n"
    "    \tПоказать версию, коммит и дату сборки\n";
// Has to stay below the fragments: objects at namespace scope in one file are initialised in the
// order of their definitions, so placed higher it would join strings that are not yet constructed.
const std::string kUsage =
    "Usage of /opt/korvalen/korvalen:\n" + kCheckUsage + kConfigUsage + kJsonUsage + kStatusUsage + kVersionUsage;

// The list is taken by value, so the insertion changes a copy and the table row stays as written
// for the trace. The path is the same one that heads kUsage and kServiceUsage; the three have to
// change together.
std::vector<std::string> withProgram(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "/opt/korvalen/korvalen");
  return rest;
}
}  // namespace

// Either one or two dashes introduce an option, and its value follows after '=' or as the next
// argument. The next argument is taken whatever it looks like, so "-x" and even "--" become paths
// here. Only the first '=' splits: "-config=a=b" gives the path "a=b". An empty path is accepted
// at this stage, and a repeated option keeps its last value.
TEST(ParseOptions, AcceptedForms) {
  // The last rows show what ends the options: a plain word, a lone "-", an empty argument or "--".
  // Whatever follows is left unread, so "-bogus" after "extra" is no error, while the values read
  // before that point stay in force.
  const struct {
    std::vector<std::string> args;
    std::string wantPath;
  } cases[] = {
      {{}, "config.yaml"},
      {{"-config", "a.yaml"}, "a.yaml"},
      {{"-config=a.yaml"}, "a.yaml"},
      {{"--config", "a.yaml"}, "a.yaml"},
      {{"--config=a.yaml"}, "a.yaml"},
      {{"-config="}, ""},
      {{"-config", ""}, ""},
      {{"-config", "-x"}, "-x"},
      {{"-config", "--"}, "--"},
      {{"-config=a=b"}, "a=b"},
      {{"-config", "C:\\Program Files\\w\\config.yaml"}, "C:\\Program Files\\w\\config.yaml"},
      {{"-config", "first.yaml", "-config", "last.yaml"}, "last.yaml"},
      // Parsing stops at the first word, so the option after it is never read.
      {{"run", "-config", "other.yaml"}, "config.yaml"},
      {{"-config", "a.yaml", "extra", "-bogus"}, "a.yaml"},
      {{"-", "-config", "other.yaml"}, "config.yaml"},
      {{"", "-config", "other.yaml"}, "config.yaml"},
      {{"--", "-config", "other.yaml"}, "config.yaml"},
      {{"-config", "a.yaml", "--", "-bogus"}, "a.yaml"},
  };
  for (const auto& c : cases) {
    // Adds the arguments to a failure message; without it a failed comparison in the loop would
    // not tell which row it came from.
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = configs::ParseOptions(withProgram(c.args));
    EXPECT_FALSE(parsed.exitCode.has_value());
    EXPECT_EQ("", parsed.stderrText);
    EXPECT_EQ(c.wantPath, parsed.options.configPath);
  }
}

// Asking for help is a success with code 0 and the bare usage text, while a fault gives code 2 and
// one error line in front of the same text. Help is recognised after other options too, and a
// value given to it, as in "-help=yes", changes nothing.
TEST(ParseOptions, HelpAndErrorsEndWithUsage) {
  // Messages about a known or unknown option name it with one dash and without its value, so
  // "--x=1" is reported as "-x". Bad syntax, meaning three dashes or no name before '=', quotes
  // the argument whole. Names are case-sensitive: "-Config" is not defined.
  const struct {
    std::vector<std::string> args;
    int wantCode;
    std::string wantText;
  } cases[] = {
      {{"-h"}, 0, kUsage},
      {{"--help"}, 0, kUsage},
      {{"-help=yes"}, 0, kUsage},
      {{"-config", "a.yaml", "-h"}, 0, kUsage},
      {{"-config"}, 2, "flag needs an argument: -config\n" + kUsage},
      {{"--config"}, 2, "flag needs an argument: -config\n" + kUsage},
      {{"-x"}, 2, "flag provided but not defined: -x\n" + kUsage},
      {{"--x=1"}, 2, "flag provided but not defined: -x\n" + kUsage},
      {{"-Config", "a.yaml"}, 2, "flag provided but not defined: -Config\n" + kUsage},
      {{"-config", "a.yaml", "-verbose"}, 2, "flag provided but not defined: -verbose\n" + kUsage},
      {{"---config"}, 2, "bad flag syntax: ---config\n" + kUsage},
      {{"-=x"}, 2, "bad flag syntax: -=x\n" + kUsage},
      {{"--=x"}, 2, "bad flag syntax: --=x\n" + kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = configs::ParseOptions(withProgram(c.args));
    // ASSERT rather than EXPECT, because the next line dereferences the optional, which is
    // undefined when it is empty. A failure here leaves the test, so later rows are not run.
    ASSERT_TRUE(parsed.exitCode.has_value());
    EXPECT_EQ(c.wantCode, *parsed.exitCode);
    EXPECT_EQ(c.wantText, parsed.stderrText);
  }
}

// The heading repeats args[0] unchanged, with no folder added and no extension cut off. This is
// why the arguments are written out here instead of going through withProgram, which would supply
// the fixed path.
TEST(ParseOptions, UsageNamesTheProgramAsInvoked) {
  const auto parsed = configs::ParseOptions({"korvalen.exe", "-h"});
  EXPECT_EQ("Usage of korvalen.exe:\n" + kCheckUsage + kConfigUsage + kJsonUsage + kStatusUsage + kVersionUsage,
            parsed.stderrText);
}

namespace {
// The full usage text, with the five service options sorted in among the common ones. Neighbouring
// literals are joined by the compiler, but a literal and a named string need the '+', so the
// operators have to stay around each fragment. The backslash in the -account line is doubled only
// for C++; the text shows one.
const std::string kServiceUsage =
    "Usage of /opt/korvalen/korvalen:\n"
    "  -account string\n"
    "    \tУчётная запись службы для -install: LocalSystem, LocalService, NetworkService, virtual или ДОМЕН\\имя$ "
    "(default \"LocalSystem\")\n" +
    kCheckUsage + kConfigUsage +
    "  -install string\n"
    "    \tУстановить службу Windows с этим именем для конфигурации из -config\n" +
    kJsonUsage +
    "  -service string\n"
    "    \tИмя службы; так korvalen запускает диспетчер служб Windows\n"
    "  -start string\n"
    "    \tТип запуска службы для -install: auto, delayed или manual (default \"auto\")\n" +
    kStatusUsage +
    "  -uninstall string\n"
    "    \tОстановить и удалить службу Windows с этим именем\n" +
    kVersionUsage;

// `quoted` as %q shows the value: backslashes doubled.
std::string badName(const std::string& quoted, const std::string& flag) {
  // The caller passes the value already escaped, because nothing is doubled here: for the argument
  // a\b the row passes "a\\\\b", which is a\\b in memory and in the expected message. The flag is
  // given without its dash.
  return "invalid value \"" + quoted + "\" for flag -" + flag +
         ": имя службы — от 1 до 256 латинских букв, цифр и знаков '.', '-', '_'\n" + kServiceUsage;
}
}  // namespace

// With the service options on, the mode follows from which option was given, and its value becomes
// the service name. The name and -config may come in either order. Without a mode option the
// result is Run with an empty name, just as when the service options are off.
TEST(ParseOptions, ServiceModesInEveryForm) {
  using configs::Mode;
  // In the row with "stop", parsing has ended before -uninstall, so the two modes do not clash.
  // The row of 256 letters is the longest name accepted; ServiceUsageErrors holds its counterpart
  // with 257.
  const struct {
    std::vector<std::string> args;
    Mode wantMode;
    std::string wantName;
    std::string wantPath;
  } cases[] = {
      {{}, Mode::Run, "", "config.yaml"},
      {{"-config", "a.yaml"}, Mode::Run, "", "a.yaml"},
      {{"-install", "app"}, Mode::Install, "app", "config.yaml"},
      {{"-install=app", "-config", "a.yaml"}, Mode::Install, "app", "a.yaml"},
      {{"--install", "app.v2_x-1"}, Mode::Install, "app.v2_x-1", "config.yaml"},
      {{"--uninstall=app"}, Mode::Uninstall, "app", "config.yaml"},
      {{"-service", "app", "-config", "C:\\a b\\config.yaml"}, Mode::Service, "app", "C:\\a b\\config.yaml"},
      {{"-config=c.yaml", "--service=app"}, Mode::Service, "app", "c.yaml"},
      // The same mode twice: the last name wins, as for -config.
      {{"-install", "one", "-install", "two"}, Mode::Install, "two", "config.yaml"},
      {{"-install", "app", "stop", "-uninstall", "app"}, Mode::Install, "app", "config.yaml"},
      {{"-install", std::string(256, 'n')}, Mode::Install, std::string(256, 'n'), "config.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = configs::ParseOptions(withProgram(c.args), true);
    EXPECT_FALSE(parsed.exitCode.has_value());
    EXPECT_EQ("", parsed.stderrText);
    EXPECT_EQ(c.wantMode, parsed.options.mode);
    EXPECT_EQ(c.wantName, parsed.options.serviceName);
    EXPECT_EQ(c.wantPath, parsed.options.configPath);
  }
}

// Faults that exist only with the service options on. A name is refused when it is empty, too long
// or holds a character outside the accepted set, such as a space, a slash or a Cyrillic letter.
TEST(ParseOptions, ServiceUsageErrors) {
  // Two rows fix which fault is reported. For "-service=app -config" it is the missing argument,
  // not the missing -config, so the requirement is judged only after the arguments are read. When
  // two modes clash, the message names them in command-line order: -service before -install in one
  // row, -install before -uninstall in another.
  const struct {
    std::vector<std::string> args;
    int wantCode;
    std::string wantText;
  } cases[] = {
      {{"-h"}, 0, kServiceUsage},
      {{"-install"}, 2, "flag needs an argument: -install\n" + kServiceUsage},
      {{"--uninstall"}, 2, "flag needs an argument: -uninstall\n" + kServiceUsage},
      {{"-install="}, 2, badName("", "install")},
      {{"-install", ""}, 2, badName("", "install")},
      {{"-install", "my app"}, 2, badName("my app", "install")},
      {{"-uninstall=a/b"}, 2, badName("a/b", "uninstall")},
      {{"-service", "a\\b", "-config", "c.yaml"}, 2, badName("a\\\\b", "service")},
      {{"-install", "служба"}, 2, badName("служба", "install")},
      {{"-install", std::string(257, 'n')}, 2, badName(std::string(257, 'n'), "install")},
      {{"-service", "app"}, 2, "flag -service requires -config\n" + kServiceUsage},
      {{"-service=app", "-config"}, 2, "flag needs an argument: -config\n" + kServiceUsage},
      {{"-install", "app", "-uninstall", "app"}, 2,
       "flags -install and -uninstall cannot be used together\n" + kServiceUsage},
      {{"-service", "app", "-install", "app", "-config", "c.yaml"}, 2,
       "flags -service and -install cannot be used together\n" + kServiceUsage},
      {{"-Install", "app"}, 2, "flag provided but not defined: -Install\n" + kServiceUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = configs::ParseOptions(withProgram(c.args), true);
    ASSERT_TRUE(parsed.exitCode.has_value());
    EXPECT_EQ(c.wantCode, *parsed.exitCode);
    EXPECT_EQ(c.wantText, parsed.stderrText);
  }
}

// Where the system has no services, the three names are unknown options and
// the usage text is the plain one.
TEST(ParseOptions, ServiceOptionsUnknownWithoutServices) {
  // The loop variable is a std::string, not a const char*, so that "-" + name below joins text;
  // with two plain pointers it would not compile. The settings -account and -start have to be as
  // unknown here as the modes.
  for (const std::string name : {"install", "uninstall", "service", "account", "start"}) {
    SCOPED_TRACE(name);
    // The valid -config at the end does not matter, since the unknown option in front of it is
    // already the error.
    const auto parsed = configs::ParseOptions(withProgram({"-" + name, "app", "-config", "c.yaml"}));
    ASSERT_TRUE(parsed.exitCode.has_value());
    EXPECT_EQ(2, *parsed.exitCode);
    EXPECT_EQ("flag provided but not defined: -" + name + "\n" + kUsage, parsed.stderrText);
  }
}

// Modes chosen by flags, which need no service support, so ParseOptions runs in its plain form. A
// flag may carry a boolean after '=': "-status=true" and "-check=1" switch it on, and
// "-status=false" leaves the mode at Run. Repeating one mode is not a clash.
TEST(ParseOptions, StatusAndCheck) {
  using configs::Mode;
  // The row with -config shows that the next argument is still read as an option after a flag. The
  // path itself is not compared here, only the mode, folder and JSON setting.
  const struct {
    std::vector<std::string> args;
    Mode wantMode;
    std::string wantFolder;
    bool wantJson;
  } cases[] = {
      {{"-status"}, Mode::Status, ".", false},
      {{"--status", "-json"}, Mode::Status, ".", true},
      {{"-json", "-status", "-dir", "/srv/app"}, Mode::Status, "/srv/app", true},
      {{"-status=true", "-dir=C:\\svc"}, Mode::Status, "C:\\svc", false},
      {{"-status", "-json=false"}, Mode::Status, ".", false},
      // A flag never takes the next argument as its value.
      {{"-status", "-config", "x.yaml"}, Mode::Status, ".", false},
      {{"-status=false"}, Mode::Run, ".", false},
      {{"-check"}, Mode::Check, ".", false},
      {{"-check", "-config", "a.yaml"}, Mode::Check, ".", false},
      {{"-check=1", "-check"}, Mode::Check, ".", false},
      {{"-version"}, Mode::Version, ".", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = configs::ParseOptions(withProgram(c.args));
    // Streams the parser's own error text into the failure message, so a row refused by mistake
    // shows why.
    EXPECT_FALSE(parsed.exitCode.has_value()) << parsed.stderrText;
    EXPECT_EQ(c.wantMode, parsed.options.mode);
    EXPECT_EQ(c.wantFolder, parsed.options.dir);
    EXPECT_EQ(c.wantJson, parsed.options.json);
  }
}

// Clashes between modes, a malformed boolean, -json without -status and a missing folder.
// withService varies by row because -install is known only when it is on.
TEST(ParseOptions, StatusAndCheckErrors) {
  const struct {
    std::vector<std::string> args;
    bool withService;
    std::string wantLine;
  } cases[] = {
      {{"-status", "-check"}, false, "flags -status and -check cannot be used together"},
      {{"-check", "-install", "app"}, true, "flags -check and -install cannot be used together"},
      {{"-status=yes"}, false, "invalid boolean value \"yes\" for -status: parse error"},
      {{"-json"}, false, "flag -json requires -status"},
      {{"-restart", "-status"}, false, "flags -restart and -status cannot be used together"},
      {{"-status", "-dir"}, false, "flag needs an argument: -dir"},
      {{"-version", "-check"}, false, "flags -version and -check cannot be used together"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = configs::ParseOptions(withProgram(c.args), c.withService);
    ASSERT_TRUE(parsed.exitCode.has_value());
    EXPECT_EQ(2, *parsed.exitCode);
    // Compares just the first line, since the usage text after it differs with withService. Taking
    // one character more than the wanted line includes the line break, so a message that merely
    // starts with the wanted words still fails. A text shorter than that is no problem: substr
    // from position 0 returns what there is.
    EXPECT_EQ(c.wantLine + "\n", parsed.stderrText.substr(0, c.wantLine.size() + 1));
  }
}

// -install's account and start type: the four named accounts in any letter
// case, a managed service account, the three start types; the last one given
// wins, and leaving them out keeps today's LocalSystem and automatic start.
TEST(ParseOptions, InstallAccountAndStart) {
  using configs::ServiceAccount;
  using configs::ServiceStart;
  // In the second row with "virtual", -account stands before -install, so whether -install is
  // present can be decided only once the whole line is read. The row giving CORP\a$ and then
  // virtual expects an empty managed name: a later account also has to clear what an earlier
  // managed one stored.
  const struct {
    std::vector<std::string> args;
    ServiceAccount wantAccount;
    std::string wantManaged;
    ServiceStart wantStart;
  } cases[] = {
      {{"-install", "app"}, ServiceAccount::LocalSystem, "", ServiceStart::Auto},
      {{"-install", "app", "-account", "virtual"}, ServiceAccount::Virtual, "", ServiceStart::Auto},
      {{"-account=Virtual", "-install", "app"}, ServiceAccount::Virtual, "", ServiceStart::Auto},
      {{"-install", "app", "-account", "localservice"}, ServiceAccount::LocalService, "", ServiceStart::Auto},
      {{"-install", "app", "--account=NetworkService"}, ServiceAccount::NetworkService, "", ServiceStart::Auto},
      {{"-install", "app", "-account", "LOCALSYSTEM"}, ServiceAccount::LocalSystem, "", ServiceStart::Auto},
      {{"-install", "app", "-account", "CORP\\svc-app$"}, ServiceAccount::Managed, "CORP\\svc-app$",
       ServiceStart::Auto},
      {{"-install", "app", "-account", "CORP\\a$", "-account", "virtual"}, ServiceAccount::Virtual, "",
       ServiceStart::Auto},
      {{"-install", "app", "-start", "manual"}, ServiceAccount::LocalSystem, "", ServiceStart::Manual},
      {{"-install", "app", "-start=delayed", "-account", "virtual"}, ServiceAccount::Virtual, "",
       ServiceStart::Delayed},
      {{"-install", "app", "-start", "manual", "-start", "AUTO"}, ServiceAccount::LocalSystem, "", ServiceStart::Auto},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = configs::ParseOptions(withProgram(c.args), true);
    ASSERT_FALSE(parsed.exitCode.has_value()) << parsed.stderrText;
    // Checked in each row because the account and start settings are accepted only together with
    // this mode.
    EXPECT_EQ(configs::Mode::Install, parsed.options.mode);
    EXPECT_EQ(c.wantAccount, parsed.options.account);
    EXPECT_EQ(c.wantManaged, parsed.options.managedAccount);
    EXPECT_EQ(c.wantStart, parsed.options.start);
  }
}

// Ordinary users (they need a password), names that are not accounts, an
// unknown start type, and either setting without -install: usage errors.
TEST(ParseOptions, InstallAccountAndStartErrors) {
  // Starts with the quotation mark that closes the refused value. A row supplies the beginning:
  // "invalid value \"appuser" followed by this text gives the complete message. Backslashes in the
  // value have to be doubled by the row, as for badName.
  const std::string badAccount =
      "\" for flag -account: LocalSystem, LocalService, NetworkService, virtual или управляемая учётная запись "
      "службы ДОМЕН\\имя$ (учётные записи с паролем не поддерживаются)\n" +
      kServiceUsage;
  // Built the same way as badAccount, from the closing quotation mark onwards.
  const std::string badStart = "\" for flag -start: auto, delayed или manual\n" + kServiceUsage;
  // A managed account needs a domain, exactly one backslash, a name and a final '$'. The rows
  // break these one by one: CORP\alice lacks the '$', \svc$ the domain, CORP\$ the name, and
  // A\B\c$ has a backslash too many. LocalService is accepted as a bare word but not with its NT
  // AUTHORITY prefix. The last rows use valid values in the wrong mode, so what is refused is the
  // missing -install.
  const struct {
    std::vector<std::string> args;
    std::string wantText;
  } cases[] = {
      {{"-install", "app", "-account", "CORP\\alice"}, "invalid value \"CORP\\\\alice" + badAccount},
      {{"-install", "app", "-account", ".\\appuser"}, "invalid value \".\\\\appuser" + badAccount},
      {{"-install", "app", "-account", "appuser"}, "invalid value \"appuser" + badAccount},
      {{"-install", "app", "-account", "\\svc$"}, "invalid value \"\\\\svc$" + badAccount},
      {{"-install", "app", "-account", "CORP\\$"}, "invalid value \"CORP\\\\$" + badAccount},
      {{"-install", "app", "-account", "A\\B\\c$"}, "invalid value \"A\\\\B\\\\c$" + badAccount},
      {{"-install", "app", "-account", "NT AUTHORITY\\LocalService"},
       "invalid value \"NT AUTHORITY\\\\LocalService" + badAccount},
      {{"-install", "app", "-account", ""}, "invalid value \"" + badAccount},
      {{"-install", "app", "-account"}, "flag needs an argument: -account\n" + kServiceUsage},
      {{"-install", "app", "-start", "demand"}, "invalid value \"demand" + badStart},
      {{"-install", "app", "-start", "disabled"}, "invalid value \"disabled" + badStart},
      {{"-account", "virtual"}, "flag -account requires -install\n" + kServiceUsage},
      {{"-uninstall", "app", "-start", "manual"}, "flag -start requires -install\n" + kServiceUsage},
      {{"-service", "app", "-config", "c.yaml", "-account", "virtual"},
       "flag -account requires -install\n" + kServiceUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = configs::ParseOptions(withProgram(c.args), true);
    ASSERT_TRUE(parsed.exitCode.has_value());
    EXPECT_EQ(2, *parsed.exitCode);
    EXPECT_EQ(c.wantText, parsed.stderrText);
  }
}

// -restart and -reload are flags without a value; -dir names the folder of
// the korvalen asked (the current one by default).
TEST(ParseOptions, RequestsToARunningKorvalen) {
  using configs::Mode;
  // -dir may stand before or after the request it belongs to, and giving the same request twice is
  // no clash.
  const struct {
    std::vector<std::string> args;
    Mode wantMode;
    std::string wantDir;
  } cases[] = {
      {{"-restart"}, Mode::Restart, "."},
      {{"--reload"}, Mode::Reload, "."},
      {{"-restart", "-dir", "/srv/app"}, Mode::Restart, "/srv/app"},
      {{"-dir=/srv/app", "-reload"}, Mode::Reload, "/srv/app"},
      {{"-restart", "-restart"}, Mode::Restart, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = configs::ParseOptions(withProgram(c.args));
    EXPECT_FALSE(parsed.exitCode.has_value()) << parsed.stderrText;
    EXPECT_EQ(c.wantMode, parsed.options.mode);
    EXPECT_EQ(c.wantDir, parsed.options.dir);
  }
  // Unlike -status, -restart refuses even "=false", and that fault is reported ahead of the -dir
  // left without a request. "-status=false" is accepted but asks for nothing, so the -dir beside
  // it is refused.
  const struct {
    std::vector<std::string> args;
    std::string wantText;
  } faults[] = {
      {{"-restart=yes"}, "flag -restart takes no value\n" + kUsage},
      {{"-restart", "-reload"}, "flags -restart and -reload cannot be used together\n" + kUsage},
      {{"-restart", "-dir"}, "flag needs an argument: -dir\n" + kUsage},
      // -dir names the korvalen asked; without a request it would be ignored.
      {{"-dir", "/srv/app"}, "flag -dir requires -status, -restart or -reload\n" + kUsage},
      {{"-check", "-dir=/srv/app"}, "flag -dir requires -status, -restart or -reload\n" + kUsage},
      {{"-restart=false", "-dir", "/srv/app"}, "flag -restart takes no value\n" + kUsage},
      {{"-status=false", "-dir", "/srv/app"}, "flag -dir requires -status, -restart or -reload\n" + kUsage},
  };
  for (const auto& c : faults) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = configs::ParseOptions(withProgram(c.args));
    // Comparing an int with the optional itself is well defined: an empty optional is unequal to
    // 2. So no ASSERT is needed first, and the text is compared even when the code is wrong.
    EXPECT_EQ(2, parsed.exitCode);
    EXPECT_EQ(c.wantText, parsed.stderrText);
  }
  // A request also clashes with a service mode. This needs the service options on, or -install
  // would already fail as unknown; only the exit code is compared.
  const auto withService = configs::ParseOptions(withProgram({"-install", "app", "-restart"}), true);
  EXPECT_EQ(2, withService.exitCode);
}
