// End to end: the program's start-up, before any supervision begins.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "build_info.h"

#include "test/supervisor_run.h"

namespace {
using supervisor_run::RunWith;
using supervisor_run::WriteFile;

// The Windows build also has the service options; the Linux one -config alone.
const std::string kUsageTail =
#ifdef _WIN32
    "  -account string\n"
    "    \tУчётная запись службы для -install: LocalSystem, LocalService, NetworkService, virtual или ДОМЕН\\имя$ "
    "(default \"LocalSystem\")\n"
#endif
    "  -check\n"
    "    \tПроверить конфигурацию, как при запуске, и выйти, ничего не запуская\n"
    "  -config string\n"
    "    \tПуть к конфигурационному файлу (default \"config.yaml\")\n"
    "  -dir string\n"
    "    \tПапка korvalen для -status, -restart и -reload (по умолчанию текущая)\n"
#ifdef _WIN32
    "  -install string\n"
    "    \tУстановить службу Windows с этим именем для конфигурации из -config\n"
#endif
    "  -json\n"
    "    \tС -status: вывести состояние в JSON\n"
    "  -reload\n"
    "    \tПопросить korvalen этой папки перечитать конфигурацию\n"
    "  -restart\n"
    "    \tПопросить korvalen этой папки перезапустить приложение сейчас\n"
#ifdef _WIN32
    "  -service string\n"
    "    \tИмя службы; так korvalen запускает диспетчер служб Windows\n"
    "  -start string\n"
    "    \tТип запуска службы для -install: auto, delayed или manual (default \"auto\")\n"
#endif
    "  -status\n"
    "    \tПоказать состояние korvalen, запущенного в папке\n"
#ifdef _WIN32
    "  -uninstall string\n"
    "    \tОстановить и удалить службу Windows с этим именем\n"
#endif
    "  -version\n"
    "    \tПоказать версию, коммит и дату сборки\n";

// For runs that need nothing in their directory; RunWith hands the callback that directory to
// fill.
void noFiles(const std::filesystem::path&) {}

// Everything after the first line, which names the program as started.
std::string afterFirstLine(const std::string& text) {
  // "Usage of korvalen:\n  -check\n" gives "  -check\n". A text without a line break gives an
  // empty string, which then fails the comparison with kUsageTail instead of passing by chance.
  const auto end = text.find('\n');
  return end == std::string::npos ? "" : text.substr(end + 1);
}

// Asking for help exits 0 and a faulty command line exits 2, yet both put the same usage text on
// standard error, with nothing on standard output and no log file. The platform branches matter
// for -install: Windows knows the option and misses its argument, while elsewhere the option
// itself is unknown.
TEST(Startup, HelpAndOptionErrorsPrintTheUsage) {
  const struct {
    std::vector<std::string> args;
    std::uint32_t exitStatus;
    std::string errorLine;  // before the usage text; empty for none
  } cases[] = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-config", "x.yaml", "-help"}, 0, ""},
      {{"-nope"}, 2, "flag provided but not defined: -nope\n"},
      {{"-config"}, 2, "flag needs an argument: -config\n"},
      {{"---config=x"}, 2, "bad flag syntax: ---config=x\n"},
#ifdef _WIN32
      {{"-install"}, 2, "flag needs an argument: -install\n"},
      {{"-service", "app"}, 2, "flag -service requires -config\n"},
      {{"-install", "app", "-account", "CORP\\alice"}, 2,
       "invalid value \"CORP\\\\alice\" for flag -account: LocalSystem, LocalService, NetworkService, virtual или "
       "управляемая учётная запись службы ДОМЕН\\имя$ (учётные записи с паролем не поддерживаются)\n"},
#else
      {{"-install", "app"}, 2, "flag provided but not defined: -install\n"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto outcome = RunWith(c.args, noFiles);
    EXPECT_EQ(c.exitStatus, outcome.exitStatus);
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_FALSE(outcome.logExists);
    // Has to be an ASSERT: the substr below throws when the text is shorter than the expected
    // error line.
    ASSERT_TRUE(outcome.errText.starts_with(c.errorLine)) << outcome.errText;
    const std::string usage = outcome.errText.substr(c.errorLine.size());
    // The first line holds the path the program was started by, which differs between builds, so
    // it is matched loosely and kept out of the exact comparison.
    EXPECT_TRUE(std::regex_search(usage, std::regex("^Usage of [^\n]*korvalen[^\n]*:\n"))) << usage;
    // Compares the text to the letter, so a new, reworded or reordered option needs the same
    // change in kUsageTail.
    EXPECT_EQ(kUsageTail, afterFirstLine(usage));
  }
}

// The first case passes no option and so relies on config.yaml being the default name; the second
// names the file in the "--config=" form and fails on a value of the wrong type.
TEST(Startup, ConfigurationErrorIsOneFatalLineOnStandardErrorOnly) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string config;  // written to config.yaml; empty: no file
    std::string message;
  } cases[] = {
      {"no file", {}, "", "Не удалось загрузить конфигурацию: "},
      {"wrong type", {"--config=config.yaml"}, "restart:\n  delay: soon\n", "Не удалось загрузить конфигурацию: "},
  };
  // The stamp is 20 characters long: 10 for the date, a space, 8 for the time and a final space.
  // The substr(20) below depends on that width.
  const std::regex fatalHeader(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = RunWith(c.args, [&](const std::filesystem::path& dir) {
      if (!c.config.empty()) WriteFile(dir / "config.yaml", c.config);
    });
    EXPECT_EQ(1u, outcome.exitStatus);
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_FALSE(outcome.logExists);
    EXPECT_TRUE(std::regex_search(outcome.errText, fatalHeader)) << outcome.errText;
    // Keeps substr(20) from throwing on a shorter text.
    ASSERT_GE(outcome.errText.size(), 20u);
    // Pins just the start of the message; what follows it is the particular cause, which differs
    // between the cases.
    EXPECT_TRUE(outcome.errText.substr(20).starts_with(c.message)) << outcome.errText;
    EXPECT_TRUE(outcome.errText.ends_with("\n"));
  }
}

// The build's own version, commit and day, however the binary was built: the
// commit is a real one in a clone (where this test is built), never left out.
TEST(Startup, VersionTellsTheBuild) {
  const auto outcome = RunWith({"-version"}, noFiles);
  EXPECT_EQ(0u, outcome.exitStatus);
  EXPECT_EQ("", outcome.errText);
  EXPECT_FALSE(outcome.logExists);
  const std::vector<std::string> want = {std::string("korvalen ") + KORVALEN_VERSION,
                                         std::string("Коммит: ") + KORVALEN_COMMIT,
                                         std::string("Дата сборки: ") + KORVALEN_BUILD_DATE};
  // Compares the whole list, so an extra line of output fails as well as a wrong one.
  EXPECT_EQ(want, outcome.lines);
  // Checks the shape and not the calendar: 2031-19-39 would match too.
  EXPECT_TRUE(std::regex_match(KORVALEN_BUILD_DATE, std::regex(R"(20\d\d-[01]\d-[0-3]\d)"))) << KORVALEN_BUILD_DATE;
  // Twelve hex digits, with "-dirty" allowed behind them, or the word "unknown" for a build that
  // had no commit to name.
  EXPECT_TRUE(std::regex_match(KORVALEN_COMMIT, std::regex("([0-9a-f]{12}(-dirty)?)|unknown"))) << KORVALEN_COMMIT;
#ifndef _WIN32
  // Tests for existence and not for a directory, since .git is a plain file in a git worktree.
  if (std::filesystem::exists(std::filesystem::path(KORVALEN_SOURCE_DIR) / ".git")) {
    EXPECT_STRNE("unknown", KORVALEN_COMMIT) << "built in a clone, yet without its commit";
  }
#endif
}
}  // namespace
