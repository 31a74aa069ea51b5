#include <gtest/gtest.h>

#include <memory>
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

// A NUL would cut the value short on POSIX and start a variable of its own
// in a Windows block: in a name or a value it is a fault naming the key.
TEST(EnvironmentKey, NulIsAFault) {
  const struct { std::string yaml; std::string want; } cases[] = {
      {"  environment:\n    KV_A: \"a\\u0000KV_INJECTED=evil\"\n",
       "'application.environment.KV_A' has a NUL in its value, where every system would end it"},
      {"  environment:\n    KV_A: \"\\0\"\n",
       "'application.environment.KV_A' has a NUL in its value, where every system would end it"},
      {"  environment:\n    \"KV_B\\0X\": x\n",
       "'application.environment.KV_B\\x00X' invalid variable name: contains a NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(kHead + c.want, configs::loadConfigFromBytes(kCommand + c.yaml).err.Text());
  }
}

// References that double each other would reach gigabytes: the first value
// past 32767 characters is the fault, found before it is made.
TEST(EnvironmentKey, ExpansionIsBounded) {
  std::string yaml = kCommand + "  environment:\n    KV_D0: xxxxxxxxxxxxxxxx\n";
  for (int i = 1; i <= 40; ++i) {
    const std::string previous = ::ref("KV_D" + std::to_string(i - 1));
    yaml += "    KV_D" + std::to_string(i) + ": '" + previous + previous + "'\n";
  }
  const std::string err = configs::loadConfigFromBytes(yaml).err.Text();
  // 16 characters doubled eleven times are 32768.
  EXPECT_EQ(0u, err.find(kHead + "'application.environment.KV_D11' expands to more than 32767 characters\n"
                                 "'application.environment.KV_D12' refers to undefined variable \"KV_D11\"")) << err;
  EXPECT_EQ(std::string::npos, err.find("KV_D10'")) << err;
}

// The whole block the child gets stays within 1 MiB: the first entry that
// takes it past is the fault.
TEST(EnvironmentKey, BlockIsBounded) {
  const std::string big(32000, 'x');
  std::string many = kCommand + "  environment:\n";
  for (int i = 0; i < 40; ++i) many += "    KV_BIG" + std::to_string(i) + ": " + big + "\n";
  // Our own variables come first; each entry here is "KV_BIGnn=" + value + NUL.
  std::size_t bytes = platform::BlockBytes(platform::OwnVariables());
  int first = 0;
  for (; first < 40; ++first) {
    bytes += ("KV_BIG" + std::to_string(first)).size() + 1 + big.size() + 1;
    if (bytes > 1024 * 1024) break;
  }
  ASSERT_LT(first, 40) << "our own variables leave room for all";
  const std::string err = configs::loadConfigFromBytes(many).err.Text();
  const std::string fault = "'application.environment.KV_BIG" + std::to_string(first) +
                            "' makes the environment block larger than 1048576 bytes";
  EXPECT_EQ(0u, err.find(kHead + fault)) << err.substr(0, 400);
}

// Only an entry that makes the block larger can take it past the bound: one
// that takes the place of a value as long, or removes one, passes even when
// our own variables already pass it.
TEST(EnvironmentKey, BlockBoundCountsWhatAnEntryAdds) {
  const std::string big(32000, 'x');
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("KV_OWN" + std::to_string(i));
  std::vector<std::unique_ptr<ScopedVariable>> own;
  for (const std::string& name : names) own.push_back(std::make_unique<ScopedVariable>(name.c_str(), big.c_str()));
  std::string replaced = kCommand + "  environment:\n", removed = replaced;
  for (const std::string& name : names) {
    replaced += "    " + name + ": " + std::string(big.size(), 'y') + "\n";
    removed += "    " + name + ": ~\n";
  }
  for (const std::string& yaml : {replaced, removed}) {
    const auto [config, err] = configs::loadConfigFromBytes(yaml);
    EXPECT_FALSE(err) << err.Text().substr(0, 400);
    EXPECT_EQ(names.size(), config.Application.Environment.size());
  }
  EXPECT_EQ(kHead + "'application.environment.KV_MORE' makes the environment block larger than 1048576 bytes",
            configs::loadConfigFromBytes(kCommand + "  environment:\n    KV_MORE: x\n").err.Text());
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
