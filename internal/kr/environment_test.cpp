// End to end: application.environment as the child and the emergency stop
// command see it, run after run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#ifndef _WIN32
#include <signal.h>
#endif

#include "internal/base/format.h"
#include "internal/platform/platform.h"
#include "internal/platform/variables.h"
#include "test/child.h"
#include "test/supervisor_run.h"

namespace {
using supervisor_run::ChildConfig;
using supervisor_run::EmergencyConfig;
using supervisor_run::SupervisorLines;
using supervisor_run::YamlQuote;

// "vars:A,B": prints each entry of our environment named A (by this system's
// rules for names, so on Windows every spelling of it) as "env A=value",
// or "env A unset" when there is none.
const testing_child::StepRegistration varsStep("vars", [](const std::string& arg) -> std::optional<int> {
  const auto& rules = platform::OwnVariableRules();
  const auto fold = [&](std::string_view name) { return rules.fold ? rules.fold(name) : std::string(name); };
  const auto own = platform::OwnVariables();
  std::istringstream names(arg);
  std::string out;
  for (std::string name; std::getline(names, name, ',');) {
    bool found = false;
    for (const auto& entry : own) {
      const auto equals = entry.find('=', 1);
      if (equals == std::string::npos || fold(entry.substr(0, equals)) != fold(name)) continue;
      out += "env " + entry + "\n";
      found = true;
    }
    if (!found) out += "env " + name + " unset\n";
  }
  platform::Stdout().Write(out);
  return std::nullopt;
});

// Sets one of our variables, which korvalen inherits, for one test.
struct ScopedVariable {
  ScopedVariable(const char* name, const char* value) : name(name) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
  }
  ~ScopedVariable() {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
  }
  const char* name;
};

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
    const auto equals = entry.find('=');
    const auto name = entry.substr(0, equals);
    const auto& rules = platform::OwnVariableRules();
    if ((rules.fold ? rules.fold(name) : name) == (rules.fold ? rules.fold("PATH") : "PATH")) return entry.substr(equals + 1);
  }
  return "";
}

#ifdef _WIN32
// "Path" in the file replaces whatever spelling we have: one entry, not two.
const char* const kPathKey = "Path";
const std::string kPathValue = "C:\\app;%PATH%";
const std::string kPrefix = "C:\\app;";
#else
const char* const kPathKey = "PATH";
const std::string kPathValue = "/opt/app:${PATH}";
const std::string kPrefix = "/opt/app:";
#endif

// Two soft restarts and a hard end that the limit refuses: three runs of the
// child, then the emergency stop, all with the same variables.
TEST(ConfiguredEnvironment, ChildAndEmergencyStopSeeItOnEveryRun) {
  const ScopedVariable gone("KV_GONE", "still here");
  const std::string names = "PATH,KV_EMPTY,KV_GONE,KV_SIGN,KV_SELF";
  const std::string environment = std::string("  environment:\n") + "    " + kPathKey + ": " + YamlQuote(kPathValue) +
                                  "\n    KV_EMPTY: ''\n    KV_GONE: ~\n    KV_SIGN: " +
                                  YamlQuote(platform::OwnVariableRules().percentReferences ? "5%%" : "5$$") +
                                  "\n    KV_SELF: " +
                                  YamlQuote(platform::OwnVariableRules().percentReferences ? "[%KV_EMPTY%]" : "[${KV_EMPTY}]") +
                                  "\n";
  const auto outcome = supervisor_run::Run(
      ChildConfig({"vars:" + names, "codes:runs:10,10,1"}, environment + EmergencyConfig({"vars:" + names}),
                  "restart:\n  delay: -1\n  max_restarts: -1\n"));
  const std::vector<std::string> once = {std::string("env ") + kPathKey + "=" + kPrefix + ownPath(), "env KV_EMPTY=",
                                         "env KV_GONE unset", "env KV_SIGN=5" + std::string(1, platform::OwnVariableRules().percentReferences ? '%' : '$'),
                                         "env KV_SELF=[]"};
  std::vector<std::string> want;
  for (int i = 0; i < 4; ++i) want.insert(want.end(), once.begin(), once.end());
  EXPECT_EQ(want, envLines(outcome.lines));
  const auto lines = SupervisorLines(outcome.lines);
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                   std::string("Окружение: ") + kPathKey + ", KV_EMPTY, KV_GONE (удалена), KV_SIGN, KV_SELF"));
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
