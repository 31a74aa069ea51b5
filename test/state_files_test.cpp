// End to end: what the state file, -status and the metrics tell of the
// health checks across a health restart, and the metrics moved by a reload.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#endif

#include "test/child.h"
#include "test/running_korvalen.h"
#include "test/supervisor_run.h"

namespace {
namespace fs = std::filesystem;
using supervisor_run::ChildConfig;
using supervisor_run::WaitForFile;
using supervisor_run::YamlQuote;

struct Folder {
  std::string name = supervisor_run::FreshDirectory();
  fs::path path = supervisor_run::Utf8Path(name);
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The check fails in the first run and passes in the second: the second
// run starts with its check not yet run, not with the first run's
// failure, and its pass reaches the state and the metrics as it comes.
TEST(HealthState, ANewRunStartsUncheckedAndItsPassIsToldAtOnce) {
  Folder dir;
  const std::u8string runsPath = (dir.path / "runs").u8string();
  const std::string runs(runsPath.begin(), runsPath.end());
  std::string check = "  command: " + YamlQuote(testing_child::SelfPath()) + "\n  args:\n";
  for (const auto& arg : testing_child::ChildArgs({"exit-at:" + runs + ":2:0", "exit:1"})) {
    check += "    - " + YamlQuote(arg) + "\n";
  }
  supervisor_run::WriteFile(
      dir.path / "config.yaml",
      ChildConfig({"run-number:" + runs, "sleep:600000"}, "",
                  "restart:\n  delay: 1\nlogging:\n  metrics_file: korvalen.prom\nhealth:\n" + check +
                      "  interval: 3\n  timeout: 2\n  failures: 1\n"));
  supervisor_run::Running korvalen(dir.path);
  ASSERT_TRUE(korvalen.WaitFor("💔 Процесс"));
  ASSERT_TRUE(korvalen.WaitFor("[OUT] run 2"));
  ASSERT_TRUE(WaitForFile(dir.path / "korvalen.state", "\"healthy\": null"));
  const auto status = supervisor_run::RunWith({"-status", "-dir", dir.name}, [](const fs::path&) {});
  std::string summary;
  for (const auto& line : status.lines) summary += line + "\n";
  EXPECT_NE(std::string::npos, summary.find(": ещё не проверялась\n")) << summary;

  // One interval later, long before the minute's rewrite of the metrics.
  EXPECT_TRUE(WaitForFile(dir.path / "korvalen.state", "\"healthy\": true"));
  EXPECT_TRUE(WaitForFile(dir.path / "korvalen.prom", "# TYPE korvalen_health_up gauge\nkorvalen_health_up{check=\"command\",target=\""));
  const std::string metrics = supervisor_run::ReadFile(dir.path / "korvalen.prom");
  const std::size_t sample = metrics.find("korvalen_health_up{");
  ASSERT_NE(std::string::npos, sample);
  EXPECT_TRUE(metrics.substr(sample, metrics.find('\n', sample) - sample).ends_with("} 1")) << metrics;
}

// A check that fails now, long before it would restart the child: -status
// says so with its own exit code, which a readiness probe keys on, and
// names the failure.
TEST(HealthState, StatusOfARunningKorvalenWhoseCheckFailsExitsFive) {
  Folder dir;
  std::string check = "  command: " + YamlQuote(testing_child::SelfPath()) + "\n  args:\n";
  for (const auto& arg : testing_child::ChildArgs({"exit:1"})) check += "    - " + YamlQuote(arg) + "\n";
  supervisor_run::WriteFile(dir.path / "config.yaml",
                            ChildConfig({"sleep:600000"}, "",
                                        "health:\n" + check + "  interval: 2\n  timeout: 1\n  failures: 1000\n"));
  supervisor_run::Running korvalen(dir.path);
  ASSERT_TRUE(korvalen.WaitFor("⚠️  Проверка command ")) << korvalen.Output();
  ASSERT_TRUE(WaitForFile(dir.path / "korvalen.state", "\"healthy\": false"));
  const auto status = supervisor_run::RunWith({"-status", "-dir", dir.name}, [](const fs::path&) {});
  EXPECT_EQ(5u, status.exitStatus);
  std::string summary;
  for (const auto& line : status.lines) summary += line + "\n";
  EXPECT_NE(std::string::npos, summary.find(": не пройдена ")) << summary;
}

#ifndef _WIN32
// A reload names the new metrics file and moves there at once; the file
// korvalen made at the old path goes.
TEST(MetricsReload, ANewPathIsNamedAndTakenAtOnce) {
  Folder dir;
  const std::string config = ChildConfig({"sleep:600000"}, "", "logging:\n  metrics_file: a.prom\n");
  supervisor_run::WriteFile(dir.path / "config.yaml", config);
  supervisor_run::Running korvalen(dir.path);
  ASSERT_TRUE(WaitForFile(dir.path / "a.prom", "korvalen_child_up{"));
  supervisor_run::WriteFile(dir.path / "config.yaml",
                            ChildConfig({"sleep:600000"}, "", "logging:\n  metrics_file: b.prom\n"));
  ASSERT_EQ(0, ::kill(static_cast<pid_t>(korvalen.Pid()), SIGHUP));
  const std::u8string a = (dir.path / "a.prom").u8string(), b = (dir.path / "b.prom").u8string();
  EXPECT_TRUE(korvalen.WaitFor("Изменено: logging.metrics_file " + std::string(a.begin(), a.end()) + " → " +
                               std::string(b.begin(), b.end())));
  EXPECT_TRUE(WaitForFile(dir.path / "b.prom", "korvalen_child_up{"));
  EXPECT_FALSE(fs::exists(dir.path / "a.prom"));
  EXPECT_EQ(std::string::npos, korvalen.Output().find("Конфигурация не изменилась"));
}
#endif
}  // namespace
