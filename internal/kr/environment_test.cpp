// End to end: application.environment as the child and the emergency stop
// command see it, run after run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#ifndef _WIN32
#include <signal.h>
#endif

#include "internal/base/format.h"
#include "internal/platform/platform.h"
#include "internal/platform/variables.h"
#include "test/scoped_variable.h"
#include "test/child.h"
#include "test/supervisor_run.h"

namespace {
using supervisor_run::ChildConfig;
using supervisor_run::EmergencyConfig;
using supervisor_run::SupervisorLines;
using supervisor_run::YamlQuote;

// A name as this system compares names.
std::string folded(std::string_view name) {
  const auto& rules = platform::OwnVariableRules();
  return rules.fold ? rules.fold(name) : std::string(name);
}

// "vars:A,B": prints each entry of our environment named A (by this system's
// rules for names, so on Windows every spelling of it) as "env A=value",
// or "env A unset" when there is none.
const testing_child::StepRegistration varsStep("vars", [](const std::string& arg) -> std::optional<int> {
  const auto own = platform::OwnVariables();
  std::istringstream names(arg);
  std::string out;
  for (std::string name; std::getline(names, name, ',');) {
    bool found = false;
    for (const auto& entry : own) {
      const auto equals = entry.find('=', 1);
      if (equals == std::string::npos || folded(entry.substr(0, equals)) != folded(name)) continue;
      out += "env " + entry + "\n";
      found = true;
    }
    if (!found) out += "env " + name + " unset\n";
  }
  platform::Stdout().Write(out);
  return std::nullopt;
});

using testing_env::ScopedVariable;

// The child's lines that start with "env ", in order.
std::vector<std::string> envLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    const auto at = line.find("[OUT] env ");
    if (at != std::string::npos) out.push_back(line.substr(at + 6));
  }
  return out;
}

std::string ownPath() {
  for (const auto& entry : platform::OwnVariables()) {
    const auto equals = entry.find('=', 1);
    if (equals != std::string::npos && folded(entry.substr(0, equals)) == folded("PATH")) return entry.substr(equals + 1);
  }
  return "";
}

// The same configuration as each system spells it. On Windows "Path" in the
// file replaces whatever spelling we have: one entry, not two.
struct Spelling {
  const char* pathKey;
  std::string pathValue, pathPrefix, sign, selfReference;
};
#ifdef _WIN32
const Spelling kOwn{"Path", "C:\\app;%PATH%", "C:\\app;", "%", "[%KV_EMPTY%]"};
#else
const Spelling kOwn{"PATH", "/opt/app:${PATH}", "/opt/app:", "$", "[${KV_EMPTY}]"};
#endif

// Two soft restarts and a hard end that the limit refuses: three runs of the
// child, then the emergency stop, all with the same variables.
TEST(ConfiguredEnvironment, ChildAndEmergencyStopSeeItOnEveryRun) {
  const ScopedVariable gone("KV_GONE", "still here");
  const std::string names = "PATH,KV_EMPTY,KV_GONE,KV_SIGN,KV_SELF";
  const std::string environment = "  environment:\n    " + std::string(kOwn.pathKey) + ": " + YamlQuote(kOwn.pathValue) +
                                  "\n    KV_EMPTY: ''\n    KV_GONE: ~\n    KV_SIGN: " +
                                  YamlQuote("5" + kOwn.sign + kOwn.sign) + "\n    KV_SELF: " +
                                  YamlQuote(kOwn.selfReference) + "\n";
  const auto outcome = supervisor_run::Run(
      ChildConfig({"vars:" + names, "codes:runs:10,10,1"}, environment + EmergencyConfig({"vars:" + names}),
                  "restart:\n  delay: -1\n  max_restarts: -1\n"));
  const std::vector<std::string> once = {"env " + std::string(kOwn.pathKey) + "=" + kOwn.pathPrefix + ownPath(),
                                         "env KV_EMPTY=", "env KV_GONE unset", "env KV_SIGN=5" + kOwn.sign,
                                         "env KV_SELF=[]"};
  std::vector<std::string> want;
  for (int i = 0; i < 4; ++i) want.insert(want.end(), once.begin(), once.end());
  EXPECT_EQ(want, envLines(outcome.lines));
  const auto lines = SupervisorLines(outcome.lines);
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   "Окружение: " + std::string(kOwn.pathKey) + ", KV_EMPTY, KV_GONE (удалена), KV_SIGN, KV_SELF"));
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "✅ Аварийная остановка выполнена успешно"));
}

// Without the key the child has our variables and the banner no line.
TEST(ConfiguredEnvironment, LeftOutTheChildHasOurs) {
  const ScopedVariable ours("KV_OURS", "inherited");
  const auto outcome = supervisor_run::Run(ChildConfig({"vars:KV_OURS", "exit:0"}, "", "restart:\n  max_restarts: -1\n"));
  EXPECT_EQ((std::vector<std::string>{"env KV_OURS=inherited"}), envLines(outcome.lines));
  for (const auto& line : SupervisorLines(outcome.lines)) EXPECT_EQ(std::string::npos, line.find("Окружение"));
}

#ifndef _WIN32
// The stop command gets the configured variables and, on top, the child's id.
TEST(ConfiguredEnvironment, StopCommandSeesIt) {
  std::string stop = "  stop_timeout: 60\n  stop_command: " + YamlQuote(testing_child::SelfPath()) + "\n  stop_args:\n";
  for (const auto& arg : testing_child::ChildArgs({"vars:KV_SET,KORVALEN_CHILD_PID"})) {
    stop += "    - " + YamlQuote(arg) + "\n";
  }
  const auto outcome = supervisor_run::Run(
      ChildConfig({"out:ready\\n", "sleep:60000"}, "  environment:\n    KV_SET: configured\n" + stop, ""),
      [](std::int64_t pid, const auto& waitFor) {
        waitFor("[OUT] ready");
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        waitFor("[OUT] env KORVALEN_CHILD_PID");
        // The stop command only prints, so the child runs on: a second stop
        // kills it.
        ::kill(static_cast<pid_t>(pid), SIGINT);
      });
  const auto vars = envLines(outcome.lines);
  ASSERT_EQ(2u, vars.size());
  EXPECT_EQ("env KV_SET=configured", vars[0]);
  EXPECT_EQ(0u, vars[1].rfind("env KORVALEN_CHILD_PID=", 0));
}
#endif
}  // namespace
