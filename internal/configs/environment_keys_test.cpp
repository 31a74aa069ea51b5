#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/configs/loader.h"
#include "internal/platform/variables.h"
#include "test/scoped_variable.h"

namespace {
using Vars = std::vector<configs::Variable>;
const std::string kCommand = "application:\n  command: worker.exe\n";
const std::string kHead = "ошибка парсинга конфига: decoding failed due to the following error(s):\n\n";
const bool kPercent = platform::OwnVariableRules().percentReferences;

// A reference in this system's form, and the sign written twice.
std::string ref(const std::string& name) { return kPercent ? "%" + name + "%" : "${" + name + "}"; }
const std::string kSign = kPercent ? "%" : "$";

using testing_env::ScopedVariable;

Vars loaded(const std::string& yaml) {
  const auto [config, err] = configs::loadConfigFromBytes(yaml);
  EXPECT_FALSE(err) << err.Text();
  return config.Application.Environment;
}

TEST(EnvironmentKey, LeftOutOrEmptyChangesNothing) {
  EXPECT_EQ(Vars{}, loaded(kCommand));
  EXPECT_EQ(Vars{}, loaded(kCommand + "  environment:\n"));
  EXPECT_EQ(Vars{}, loaded(kCommand + "  environment: {}\n"));
}

TEST(EnvironmentKey, Table) {
  const ScopedVariable base("KV_BASE", "/usr/bin");
  const struct {
    const char* name;
    std::string yaml;  // under application:
    Vars want;
  } cases[] = {
      {"in order written, each seeing the ones above",
       "  environment:\n    KV_BASE: '/opt/app:" + ref("KV_BASE") + "'\n    KV_TWO: '" + ref("KV_BASE") + "!'\n",
       {{"KV_BASE", "/opt/app:/usr/bin"}, {"KV_TWO", "/opt/app:/usr/bin!"}}},
      {"null removes, empty text sets empty",
       "  environment:\n    KV_GONE: ~\n    KV_ALSO_GONE:\n    KV_EMPTY: ''\n",
       {{"KV_GONE", std::nullopt}, {"KV_ALSO_GONE", std::nullopt}, {"KV_EMPTY", ""}}},
      {"a doubled sign is the sign itself",
       "  environment:\n    KV_PASS: 'a" + kSign + kSign + "b'\n", {{"KV_PASS", "a" + kSign + "b"}}},
      {"plain scalars count as written",
       "  environment:\n    KV_OCT: 010\n    KV_FLAG: true\n    KV_NUM: 1_000\n",
       {{"KV_OCT", "010"}, {"KV_FLAG", "true"}, {"KV_NUM", "1_000"}}},
      {"names keep their case, the keys around them do not matter",
       "  Environment:\n    Java_Home: x\n", {{"Java_Home", "x"}}},
      {"a removed variable is undefined below it",
       "  environment:\n    KV_BASE: ~\n    KV_AGAIN: later\n", {{"KV_BASE", std::nullopt}, {"KV_AGAIN", "later"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, loaded(kCommand + c.yaml));
  }
}

TEST(EnvironmentKey, DottedTopLevelFormWins) {
  const std::string yaml = "APPLICATION:\n  command: worker.exe\n  environment:\n    KV_A: nested\n"
                           "application.environment:\n  KV_A: dotted\n";
  EXPECT_EQ((Vars{{"KV_A", "dotted"}}), loaded(yaml));
}

#ifdef _WIN32
// Windows compares names without regard to case, in references as well.
TEST(EnvironmentKey, WindowsNamesIgnoreCase) {
  const ScopedVariable base("KV_BASE", "C:\\Win");
  EXPECT_EQ((Vars{{"Kv_Base", "C:\\app;C:\\Win"}, {"KV_COPY", "C:\\app;C:\\Win"}}),
            loaded(kCommand + "  environment:\n    Kv_Base: 'C:\\app;%kv_base%'\n    KV_COPY: '%KV_BASE%'\n"));
}
#endif

TEST(EnvironmentKey, Faults) {
  const struct { std::string yaml; std::string want; } cases[] = {
      {"  environment: [A, B]\n", "'application.environment' expected a map or struct, got \"list\""},
      {"  environment: A=1\n", "'application.environment' expected a map or struct, got \"string\""},
      {"  environment:\n    KV_LIST: [a]\n    KV_MAP: {a: b}\n",
       "'application.environment.KV_LIST' expected type 'string', got unconvertible type 'list'\n"
       "'application.environment.KV_MAP' expected type 'string', got unconvertible type 'map'"},
      {"  environment:\n    KV_X: '" + ref("KV_SURELY_UNDEFINED") + "'\n",
       "'application.environment.KV_X' refers to undefined variable \"KV_SURELY_UNDEFINED\""},
      {"  environment:\n    '': x\n    'A=B': y\n",
       "'application.environment.' invalid variable name: empty\n"
       "'application.environment.A=B' invalid variable name: contains \"=\""},
#ifndef _WIN32
      {"  environment:\n    KV_X: '$HOME'\n",
       "'application.environment.KV_X' has a $ that starts no ${NAME}: $$ stands for the sign itself"},
      {"  environment:\n    9LIVES: x\n",
       "'application.environment.9LIVES' invalid variable name: only letters, digits and \"_\" are allowed, not a "
       "digit first"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(kHead + c.want, configs::loadConfigFromBytes(kCommand + c.yaml).err.Text());
  }
}

// A fault of a variable joins the other faults in the one error, and the
// value that failed (perhaps a secret) is never quoted.
TEST(EnvironmentKey, FaultsAreCollectedWithTheOthers) {
  const std::string yaml = kCommand + "  args: [{a: b}]\n  environment:\n    KV_SECRET: 'hunter2" +
                           ref("KV_SURELY_UNDEFINED") + "'\nrestart:\n  delay: x\n";
  EXPECT_EQ(kHead + "'application.args[0]' expected type 'string', got unconvertible type 'map'\n"
                    "'application.environment.KV_SECRET' refers to undefined variable \"KV_SURELY_UNDEFINED\"\n"
                    "'restart.delay' cannot parse value as 'int64': ParseInt: parsing \"x\": invalid syntax",
            configs::loadConfigFromBytes(yaml).err.Text());
}
}  // namespace
