#include "internal/state/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "internal/platform/folder.h"
#include "internal/platform/platform.h"
#include "internal/platform/platform_test_helpers.h"
#include "internal/state/metrics.h"
#include "internal/state/time_text.h"

namespace {
using nlohmann::json;
using platform_test::TempDir;
using std::chrono::seconds;

const auto kStart = state::Clock::time_point(seconds(1797550000));

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::shared_ptr<platform::Folder> folderOf(const std::string& path) {
  auto [folder, err] = platform::OpenFolder(path);
  EXPECT_FALSE(err) << err.Text();
  return folder;
}

json readState(const TempDir& dir) { return json::parse(readText(dir.Path("korvalen.state"))); }

using Steady = state::WritePacing::Clock;

// A second passes between any two changes: every change is written at once.
std::function<Steady::time_point()> aSecondPerCall() {
  auto t = std::make_shared<Steady::time_point>();
  return [t] { return *t += seconds(1); };
}

// Time stands still, an hour from now: a change after the first waits for
// a gap that does not end while the test runs.
std::function<Steady::time_point()> standingStill() {
  const Steady::time_point t = Steady::now() + std::chrono::hours(1);
  return [t] { return t; };
}

state::Snapshot first() {
  state::Snapshot s;
  s.pid = 100;
  s.version = "1.2.3";
  s.startedAt = kStart;
  s.config = "/srv/app/config.yaml";
  s.folder = "/srv/app";
  s.window.limit = 10;
  return s;
}

// A run's whole life, as the run loop tells it: each step leaves the file
// that a reader at that moment should see.
TEST(Recorder, StateFileThroughARunsLife) {
  TempDir dir;
  std::vector<std::string> warnings;
  state::Recorder recorder(first(), {.folder = folderOf(dir.Path()), .state = "korvalen.state", .metrics = ""},
                           [&](const std::string& line) { warnings.push_back(line); }, aSecondPerCall());

  recorder.Started();
  json s = readState(dir);
  EXPECT_EQ(100, s["pid"]);
  EXPECT_EQ("1.2.3", s["version"]);
  EXPECT_EQ(kStart, state::ParseTimeText(s["started_at"].get<std::string>()));
  EXPECT_EQ("/srv/app/config.yaml", s["config"]);
  EXPECT_TRUE(s["service"].is_null());
  EXPECT_EQ("stopped", s["child"]["state"]);
  EXPECT_EQ(json({{"soft", 0}, {"hard", 0}, {"health", 0}, {"operator", 0}, {"scheduled", 0}, {"reload", 0}}),
            s["restarts"]);
  EXPECT_FALSE(s.contains("last_end"));
  EXPECT_FALSE(s.contains("wait"));

  recorder.Launched(555, 1, kStart + seconds(1));
  s = readState(dir);
  EXPECT_EQ(json({{"state", "running"}, {"pid", 555}, {"started_at", state::LocalTimeText(kStart + seconds(1))},
                  {"launch", 1}}),
            s["child"]);

  recorder.Ended({.pid = 555, .exitCode = 3, .error = "", .analysis = "Ошибка", .endedFor = std::nullopt, .at = kStart + seconds(4), .ran = seconds(3)});
  recorder.Restarting(kr::RestartKind::Hard, {.hardRestarts = 1, .limit = 10});
  recorder.Waiting(kStart + seconds(9), "restart_delay");
  s = readState(dir);
  EXPECT_EQ("waiting", s["child"]["state"]);
  EXPECT_TRUE(s["child"]["pid"].is_null());
  EXPECT_EQ(1, s["restarts"]["hard"]);
  EXPECT_EQ(json({{"hard_restarts", 1}, {"limit", 10}}), s["window"]);
  EXPECT_EQ(3, s["last_end"]["code"]);
  EXPECT_EQ("Ошибка", s["last_end"]["analysis"]);
  EXPECT_EQ(3.0, s["last_end"]["ran_seconds"]);
  EXPECT_EQ(json({{"until", state::LocalTimeText(kStart + seconds(9))}, {"reason", "restart_delay"}}), s["wait"]);

  recorder.Launched(556, 2, kStart + seconds(9));
  recorder.Ended({.pid = 556, .exitCode = std::nullopt, .error = "wait: no child", .analysis = "", .endedFor = std::nullopt, .at = kStart + seconds(10), .ran = seconds(1)});
  recorder.Restarting(kr::RestartKind::Soft, {.hardRestarts = 1, .limit = 10});
  recorder.Launched(557, 3, kStart + seconds(10));
  s = readState(dir);
  EXPECT_EQ("running", s["child"]["state"]);
  EXPECT_EQ(3, s["child"]["launch"]);
  EXPECT_FALSE(s.contains("wait"));
  EXPECT_EQ(1, s["restarts"]["soft"]);
  EXPECT_TRUE(s["last_end"]["code"].is_null());
  EXPECT_EQ("wait: no child", s["last_end"]["error"]);

  recorder.LogFailing("disk full");
  recorder.ConsoleDropped(12);
  recorder.ConsoleDropped(3);
  recorder.Stopping();
  s = readState(dir);
  EXPECT_EQ("stopping", s["child"]["state"]);
  EXPECT_EQ(1, s["log_write_failures"]);
  EXPECT_EQ(15, s["console_lines_dropped"]);

  recorder.Stopped(kr::StopCause::StopExitCode, 42);
  s = readState(dir);
  EXPECT_EQ("stopped", s["child"]["state"]);
  EXPECT_EQ(json({{"cause", "stop_exit_code"}, {"code", 42}}), s["stop"]);
  EXPECT_TRUE(warnings.empty());
#ifndef _WIN32
  EXPECT_EQ(0600u, platform::Stat(dir.Path("korvalen.state")).value->mode);
#endif
}

// The metrics file beside it: written with the state, and again at a tick
// with nothing else changed; a folder that is missing is told once, and
// again only after a write has succeeded in between.
TEST(Recorder, MetricsFileAndItsWarnings) {
  TempDir dir;
  std::vector<std::string> warnings;
  const std::string metrics = dir.Path("collector/korvalen.prom");
  state::Recorder recorder(first(), {.folder = folderOf(dir.Path()), .state = "korvalen.state", .metrics = metrics},
                           [&](const std::string& line) { warnings.push_back(line); }, aSecondPerCall());
  recorder.Started();
  recorder.Launched(555, 1, kStart);
  recorder.Tick();
  ASSERT_EQ(1u, warnings.size());
  EXPECT_NE(std::string::npos, warnings[0].find(metrics)) << warnings[0];
  EXPECT_TRUE(warnings[0].starts_with("⚠️  Не удалось записать ")) << warnings[0];

  std::filesystem::create_directories(dir.Path("collector"));
  recorder.Tick();
  EXPECT_EQ(state::MetricsText([] {
              auto s = first();
              s.child = {.state = "running", .pid = 555, .startedAt = kStart, .launch = 1};
              return s;
            }()),
            readText(metrics));
#ifndef _WIN32
  EXPECT_EQ(0644u, platform::Stat(metrics).value->mode);
#endif
  // Something that is no file of ours in its place.
  std::filesystem::remove(metrics);
  std::filesystem::create_directory(metrics);
  recorder.Ended({.pid = 555, .exitCode = 0, .error = "", .analysis = "", .endedFor = std::nullopt, .at = kStart, .ran = seconds(1)});
  recorder.Tick();
  EXPECT_EQ(2u, warnings.size());
  EXPECT_TRUE(std::filesystem::is_directory(metrics));
}

// A warning born in a call from the log's writer waits for the next call
// that may write to the log.
TEST(Recorder, WarningFromTheLogsWriterWaits) {
  TempDir dir;
  std::vector<std::string> warnings;
  state::Recorder recorder(first(), {.folder = folderOf(dir.Path()), .state = "missing/korvalen.state", .metrics = ""},
                           [&](const std::string& line) { warnings.push_back(line); }, standingStill());
  recorder.LogFailing("disk full");
  EXPECT_TRUE(warnings.empty());
  recorder.Stopping();
  EXPECT_EQ(1u, warnings.size());
}

// The checks are asked at each change of the run and shown by kind, with
// their targets, in both files; the memory's last sample has a gauge of its
// own; without checks neither file shows any.
TEST(Recorder, HealthOfEachCheckInTheStateAndTheMetrics) {
  TempDir dir;
  std::vector<state::Snapshot::Check> checks = {{"http", "http://127.0.0.1:8080/", true, 0, "", {}},
                                                {"memory", "", true, 0, "", {}}};
  const std::string metrics = dir.Path("korvalen.prom");
  state::Recorder recorder(first(), {.folder = folderOf(dir.Path()), .state = "korvalen.state", .metrics = metrics},
                           [](const std::string&) {}, aSecondPerCall());
  recorder.ReadHealthFrom([&] { return checks; });
  recorder.Launched(555, 1, kStart);
  EXPECT_EQ(json({{"target", "http://127.0.0.1:8080/"}, {"healthy", true}, {"failures", 0}, {"last_failure", nullptr}}),
            readState(dir)["health"]["http"]);
  EXPECT_EQ(std::string::npos, readText(metrics).find("korvalen_child_memory_bytes"));
  checks[1] = {"memory", "", false, 3, "137 МиБ > 64 МиБ", 143654912};
  recorder.Tick();
  EXPECT_NE(std::string::npos,
            readText(metrics).find("korvalen_health_up{check=\"memory\",target=\"\",folder=\"/srv/app\"} 0\n"));
  EXPECT_NE(std::string::npos,
            readText(metrics).find(
                "korvalen_health_up{check=\"http\",target=\"http://127.0.0.1:8080/\",folder=\"/srv/app\"} 1\n"));
  EXPECT_NE(std::string::npos, readText(metrics).find("korvalen_child_memory_bytes{folder=\"/srv/app\"} 143654912\n"));
  recorder.Waiting(kStart + seconds(5), "restart_delay");
  EXPECT_EQ(json({{"target", nullptr}, {"healthy", false}, {"failures", 3}, {"last_failure", "137 МиБ > 64 МиБ"}}),
            readState(dir)["health"]["memory"]);

  checks.clear();
  recorder.Stopping();
  EXPECT_FALSE(readState(dir).contains("health"));
  EXPECT_EQ(std::string::npos, readText(metrics).find("korvalen_health_up"));
  EXPECT_EQ(std::string::npos, readText(metrics).find("korvalen_child_memory_bytes"));
}

// Changes that come too soon after a write wait; a stop does not, and takes
// along what waited. What still waits when the recorder goes is written.
TEST(Recorder, AStopIsWrittenAtOnceWithWhatWaited) {
  TempDir dir;
  {
    state::Recorder recorder(first(), {.folder = folderOf(dir.Path()), .state = "korvalen.state", .metrics = ""},
                             [](const std::string&) {}, standingStill());
    recorder.Started();
    recorder.Launched(555, 1, kStart);  // the first launch is written at once
    EXPECT_EQ(1, readState(dir)["child"]["launch"]);
    recorder.Launched(556, 2, kStart);
    recorder.Stopping();
    EXPECT_EQ("running", readState(dir)["child"]["state"]);  // the rest waits
    EXPECT_EQ(1, readState(dir)["child"]["launch"]);
    recorder.Stopped(kr::StopCause::Requested, std::nullopt);
    const json s = readState(dir);
    EXPECT_EQ(2, s["child"]["launch"]);
    EXPECT_EQ(json({{"cause", "requested"}, {"code", nullptr}}), s["stop"]);

    recorder.ConsoleDropped(7);
    EXPECT_EQ(0, readState(dir)["console_lines_dropped"]);
  }
  EXPECT_EQ(7, readState(dir)["console_lines_dropped"]);
}

// With the real clock, a change that waits is written by itself: nothing
// else is called after the last launch, and the file comes to show it.
TEST(Recorder, AChangeThatWaitsIsWrittenWithoutAnotherCall) {
  TempDir dir;
  state::Recorder recorder(first(), {.folder = folderOf(dir.Path()), .state = "korvalen.state", .metrics = ""},
                           [](const std::string&) {});
  recorder.Started();
  constexpr int kLaunches = 200;  // far more than fit in one gap's writes
  for (int launch = 1; launch <= kLaunches; ++launch) recorder.Launched(1000 + launch, launch, kStart);
  const auto deadline = Steady::now() + seconds(30);
  // On Windows a file being replaced may refuse a reader for a moment: such
  // a read is a read of nothing yet.
  const auto launchOnDisk = [&] {
    const json s = json::parse(readText(dir.Path("korvalen.state")), nullptr, false);
    return s.is_object() && s.contains("child") ? s["child"].value("launch", json()) : json();
  };
  while (launchOnDisk() != kLaunches && Steady::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(kLaunches, readState(dir)["child"]["launch"]);
}

// A result reaches both files as it comes, with no step of the run; a check
// not yet run in this run is null in the state and has no sample.
TEST(Recorder, ChecksTellTheirChangesThemselves) {
  TempDir dir;
  const std::string metrics = dir.Path("korvalen.prom");
  state::Recorder recorder(first(), {.folder = folderOf(dir.Path()), .state = "korvalen.state", .metrics = metrics},
                           [](const std::string&) {}, aSecondPerCall());
  recorder.Launched(555, 1, kStart);
  recorder.HealthChanged({{"http", "http://127.0.0.1:8080/", false, 3, "ответ 503", std::nullopt}});
  EXPECT_EQ(json({{"target", "http://127.0.0.1:8080/"}, {"healthy", false}, {"failures", 3}, {"last_failure", "ответ 503"}}),
            readState(dir)["health"]["http"]);
  EXPECT_NE(std::string::npos, readText(metrics).find("korvalen_health_up{check=\"http\",target=\"http://127.0.0.1:8080/\","
                                                      "folder=\"/srv/app\"} 0\n"));
  recorder.HealthChanged({{"http", "http://127.0.0.1:8080/", std::nullopt, 0, "", std::nullopt}});
  EXPECT_EQ(json({{"target", "http://127.0.0.1:8080/"}, {"healthy", nullptr}, {"failures", 0}, {"last_failure", nullptr}}),
            readState(dir)["health"]["http"]);
  EXPECT_EQ(std::string::npos, readText(metrics).find("korvalen_health_up{"));
}

// A reload moves the metrics at once; the old file goes only when korvalen
// made it and it is still a plain file.
TEST(Recorder, MetricsFileMovesOnReload) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path("a"));
  std::filesystem::create_directories(dir.Path("b"));
  const std::string a = dir.Path("a/worker.prom"), b = dir.Path("b/worker.prom");
  state::Recorder recorder(first(), {.folder = folderOf(dir.Path()), .state = "korvalen.state", .metrics = a},
                           [](const std::string&) {}, aSecondPerCall());
  recorder.Started();
  ASSERT_TRUE(std::filesystem::exists(a));
  recorder.MetricsFileChanged(b);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_EQ(state::MetricsText(first()), readText(b));

  // Someone else's file where the new path points stays when it moves on.
  recorder.MetricsFileChanged(a);
  std::filesystem::remove(a);
  std::filesystem::create_directory(a);
  recorder.MetricsFileChanged("");
  EXPECT_TRUE(std::filesystem::is_directory(a));
  recorder.Launched(555, 1, kStart);
  EXPECT_FALSE(std::filesystem::exists(b));
}

#ifndef _WIN32
// The metrics' folder is held from the first write: one moved away and a
// link put in its place (or in place of the folder above it) gets none of
// the writes, nor loses a file of its own to the temporary's clean-up.
TEST(Recorder, MetricsFolderSwappedForALinkTakesNoWrite) {
  for (const std::string swapped : {"top/collector", "top"}) {
    SCOPED_TRACE(swapped);
    TempDir dir;
    std::filesystem::create_directories(dir.Path("top/collector"));
    std::filesystem::create_directories(dir.Path("secret/collector"));
    const std::string metrics = dir.Path("top/collector/worker.prom");
    state::Recorder recorder(first(), {.folder = folderOf(dir.Path()), .state = "korvalen.state", .metrics = metrics},
                             [](const std::string&) {}, aSecondPerCall());
    recorder.Started();
    // Theirs, in a folder only they may enter, reached by the link.
    const std::string secret = dir.Path("secret/collector");
    std::ofstream(secret + "/worker.prom") << "theirs";
    std::ofstream(secret + "/worker.prom.tmp") << "theirs too";
    ::chmod(dir.Path("secret").c_str(), 0700);
    std::filesystem::rename(dir.Path(swapped), dir.Path("moved"));
    std::filesystem::create_symlink(swapped == "top" ? dir.Path("secret") : secret, dir.Path(swapped));

    recorder.Launched(555, 1, kStart);
    EXPECT_EQ("theirs", readText(secret + "/worker.prom"));
    EXPECT_EQ("theirs too", readText(secret + "/worker.prom.tmp"));
    const std::string held = swapped == "top" ? dir.Path("moved/collector/worker.prom") : dir.Path("moved/worker.prom");
    EXPECT_NE(std::string::npos, readText(held).find("korvalen_child_up{folder=\"/srv/app\"} 1\n"));
  }
}
#endif

TEST(MetricsText, EverySeriesCarriesTheFolder) {
  auto s = first();
  s.folder = "C:\\srv\\\"app\"";
  const std::string text = state::MetricsText(s);
  std::istringstream lines(text);
  int samples = 0, restartKinds = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("#")) continue;
    ++samples;
    if (line.starts_with("korvalen_restarts_total{kind=\"")) ++restartKinds;
    EXPECT_NE(std::string::npos, line.find("folder=\"C:\\\\srv\\\\\\\"app\\\"\"}")) << line;
  }
  // Every kind of restart from the start, no exit code before the first end.
  EXPECT_EQ(6, restartKinds);
  EXPECT_NE(std::string::npos, text.find("korvalen_restarts_total{kind=\"reload\","));
  EXPECT_EQ(std::string::npos, text.find("korvalen_last_exit_code"));
  EXPECT_EQ(12, samples);
  EXPECT_TRUE(text.ends_with("\n"));
}

}  // namespace
