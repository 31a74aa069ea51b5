#include "internal/configs/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
const std::string kUsage =
    "Usage of /opt/korvalen/korvalen:\n"
    "  -config string\n"
    "    \tПуть к конфигурационному файлу (default \"config.yaml\")\n";

std::vector<std::string> withProgram(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "/opt/korvalen/korvalen");
  return rest;
}
}  // namespace

TEST(ParseOptions, AcceptedForms) {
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
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto parsed = configs::ParseOptions(withProgram(c.args));
    EXPECT_FALSE(parsed.exitCode.has_value());
    EXPECT_EQ("", parsed.stderrText);
    EXPECT_EQ(c.wantPath, parsed.options.configPath);
  }
}

TEST(ParseOptions, HelpAndErrorsEndWithUsage) {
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
    ASSERT_TRUE(parsed.exitCode.has_value());
    EXPECT_EQ(c.wantCode, *parsed.exitCode);
    EXPECT_EQ(c.wantText, parsed.stderrText);
  }
}

TEST(ParseOptions, UsageNamesTheProgramAsInvoked) {
  const auto parsed = configs::ParseOptions({"korvalen.exe", "-h"});
  EXPECT_EQ(
      "Usage of korvalen.exe:\n"
      "  -config string\n"
      "    \tПуть к конфигурационному файлу (default \"config.yaml\")\n",
      parsed.stderrText);
}
