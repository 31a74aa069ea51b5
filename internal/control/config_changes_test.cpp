/*
 * Checks the comparison from two sides. The first test loads both configurations from YAML text
 * and matches the complete log lines and the application flag, so it also covers what loading does
 * to defaults and layout. The second starts from one loaded configuration, changes a single field
 * in memory per round and expects exactly one line that names the key. The same rounds hold
 * HealthChanged to its own list of fields.
 */
#include "internal/control/config_changes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/configs/loader.h"
#include "internal/platform/platform.h"

namespace {
using ::testing::ElementsAreArray;

// A load error is reported as a test failure but does not stop the test: the configuration that
// came back is still returned and compared.
configs::Config load(const std::string& yaml) {
  auto [config, err] = configs::loadConfigFromBytes(yaml);
  EXPECT_FALSE(err) << err.Text();
  return config;
}

// The restart section stands last on purpose. A case can append an indented line such as "
// max_restarts: 10" to continue that section, or an unindented "health:" to open a new one.
const std::string kBase =
    "application:\n  command: worker\n  args: [a, b]\n  environment:\n    KV_V: one\n    KV_OLD: x\n"
    "restart:\n  delay: 5\n";

TEST(CompareConfigs, OneLinePerChangedKeyAndWhetherTheChildMustRestart) {
  // Each case gives the complete text after the reload, the exact lines expected and the flag. A
  // case with no lines shows that a different spelling of the same values, or writing out a value
  // that loading fills in anyway (max_restarts 10, max_size 4), does not count as a change.
  const struct {
    const char* name;
    std::string after;
    std::vector<std::string> lines;
    bool application;
  } cases[] = {
      {"the same", kBase, {}, false},
      {"comments and layout only",
       "# new\napplication: {command: worker, args: [a, b], environment: {KV_V: one, KV_OLD: x}}\n"
       "restart: {delay: 5}  # five\n",
       {},
       false},
      {"a default written out", kBase + "  max_restarts: 10\nlogging:\n  max_size: 4\n", {}, false},
      {"the delay", "application:\n  command: worker\n  args: [a, b]\n  environment:\n    KV_V: one\n    KV_OLD: x\n"
                    "restart:\n  delay: 10\n",
       {"Изменено: restart.delay 5 → 10"}, false},
      {"an argument and a logging key",
       "application:\n  command: worker\n  args: [a, c]\n  environment:\n    KV_V: one\n    KV_OLD: x\n"
       "restart:\n  delay: 5\nlogging:\n  compress: true\n",
       {"Изменено: application.args [a b] → [a c]", "Изменено: logging.compress false → true"}, true},
      {"the environment, by names only",
       "application:\n  command: worker\n  args: [a, b]\n  environment:\n    KV_V: two\n    KV_NEW: secret\n"
       "restart:\n  delay: 5\n",
       {"Изменено: application.environment: KV_V, +KV_NEW, -KV_OLD"}, true},
      {"a variable now removed",
       "application:\n  command: worker\n  args: [a, b]\n  environment:\n    KV_V:\n    KV_OLD: x\n"
       "restart:\n  delay: 5\n",
       {"Изменено: application.environment: KV_V"}, true},
      {"the schedule", kBase + "  schedule: ['04:00']\n", {"Изменено: restart.schedule [] → [04:00]"}, false},
      {"a health check", kBase + "health:\n  silence: 60\n", {"Изменено: health.silence 0 → 60"}, false},
      {"the metrics file", kBase + "logging:\n  metrics_file: /var/lib/textfile/worker.prom\n",
       // Made absolute at load, as the system spells it.
       {"Изменено: logging.metrics_file  → " + platform::AbsolutePath("/var/lib/textfile/worker.prom")}, false},
  };
  // Loaded once and shared: CompareConfigs takes it by const reference, so no case can alter it
  // for the next.
  const configs::Config before = load(kBase);
  for (const auto& c : cases) {
    // Adds the case name to a failure message, since the checks below are the same lines for all
    // cases.
    SCOPED_TRACE(c.name);
    const auto changes = control::CompareConfigs(before, load(c.after));
    // Matches number, order and full text, so an extra line fails too, and an empty list means
    // that nothing may be logged.
    EXPECT_THAT(changes.lines, ElementsAreArray(c.lines));
    EXPECT_EQ(c.application, changes.application);
  }
}

// Every field of the record is compared: a key left out of the comparison
// would be taken silently and never applied.
TEST(CompareConfigs, EveryKeyIsCompared) {
  // Each row pairs a key with an edit that must move the field away from what kBase loads to, as
  // Delay goes from 5 to 1. An edit that wrote the value already there would give no line and fail
  // the size check. A new configuration key needs its own row, because the table is written by
  // hand.
  const std::vector<std::pair<const char*, std::function<void(configs::Config&)>>> edits = {
      {"application.command", [](auto& c) { c.Application.Command = "other"; }},
      {"application.args", [](auto& c) { c.Application.Args.push_back("x"); }},
      {"application.working_directory", [](auto& c) { c.Application.WorkingDirectory = "/tmp"; }},
      {"application.emergency_stop_command", [](auto& c) { c.Application.EmergencyStopCommand = "e"; }},
      {"application.emergency_stop_args", [](auto& c) { c.Application.EmergencyStopArgs.push_back("x"); }},
      {"application.kill_process_tree", [](auto& c) { c.Application.KillProcessTree = false; }},
      {"application.output_encoding", [](auto& c) { c.Application.OutputEncoding = "cp1251"; }},
      {"application.stop_timeout", [](auto& c) { c.Application.StopTimeout = 3; }},
      {"application.stop_signal", [](auto& c) { c.Application.StopSignal = "INT"; }},
      {"application.stop_command", [](auto& c) { c.Application.StopCommand = "s"; }},
      {"application.stop_args", [](auto& c) { c.Application.StopArgs.push_back("x"); }},
      {"application.environment", [](auto& c) { c.Application.Environment.push_back({"KV_X", "1"}); }},
      {"restart.delay", [](auto& c) { c.Restart.Delay = 1; }},
      {"restart.max_restarts", [](auto& c) { c.Restart.MaxRestarts = 1; }},
      {"restart.window", [](auto& c) { c.Restart.Window = 1; }},
      {"restart.soft_restart_code", [](auto& c) { c.Restart.SoftRestartCode = 1; }},
      {"restart.max_delay", [](auto& c) { c.Restart.MaxDelay = 100; }},
      {"restart.stop_exit_codes", [](auto& c) { c.Restart.StopExitCodes.push_back(3); }},
      {"restart.schedule", [](auto& c) { c.Restart.Schedule.push_back("04:00"); }},
      {"health.http", [](auto& c) { c.Health.Http = "http://127.0.0.1:1/"; }},
      {"health.tcp", [](auto& c) { c.Health.Tcp = "127.0.0.1:1"; }},
      {"health.command", [](auto& c) { c.Health.Command = "check"; }},
      {"health.args", [](auto& c) { c.Health.Args.push_back("x"); }},
      {"health.memory_limit", [](auto& c) { c.Health.MemoryLimit = 64; }},
      {"health.interval", [](auto& c) { c.Health.Interval = 7; }},
      {"health.timeout", [](auto& c) { c.Health.Timeout = 2; }},
      {"health.start_period", [](auto& c) { c.Health.StartPeriod = 9; }},
      {"health.failures", [](auto& c) { c.Health.Failures = 8; }},
      {"health.silence", [](auto& c) { c.Health.Silence = 60; }},
      {"logging.max_size", [](auto& c) { c.Logging.MaxSize = 1; }},
      {"logging.max_backups", [](auto& c) { c.Logging.MaxBackups = 1; }},
      {"logging.max_age", [](auto& c) { c.Logging.MaxAge = 1; }},
      {"logging.compress", [](auto& c) { c.Logging.Compress = true; }},
      {"logging.metrics_file", [](auto& c) { c.Logging.MetricsFile = "/var/lib/textfile/worker.prom"; }},
  };
  const configs::Config before = load(kBase);
  for (const auto& [key, edit] : edits) {
    SCOPED_TRACE(key);
    // A fresh copy per round keeps the edits from adding up; with a shared one the second round
    // would already give two lines.
    configs::Config after = before;
    edit(after);
    const auto changes = control::CompareConfigs(before, after);
    // ASSERT rather than EXPECT, because the next check reads lines[0], which an empty vector does
    // not have. A failure here ends the whole test, so the remaining keys are not tried.
    ASSERT_EQ(1u, changes.lines.size());
    EXPECT_NE(std::string::npos, changes.lines[0].find(key)) << changes.lines[0];
    // The expected flag comes from the prefix of the key: application.environment must set it,
    // restart.delay must not.
    EXPECT_EQ(std::string(key).starts_with("application."), changes.application);
    // Checks both directions: a health edit must be noticed, and an edit in any other section must
    // leave HealthChanged false.
    EXPECT_EQ(std::string(key).starts_with("health."), control::HealthChanged(before, after));
  }
}
}  // namespace
