// End to end on POSIX: what korvalen tells a service manager that listens on
// NOTIFY_SOCKET, that nobody listening changes nothing, and that nothing
// korvalen starts can speak to the manager in its name.
#ifndef _WIN32
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/observer/run_observer.h"
#include "test/child.h"
#include "test/fake_service_manager.h"
#include "test/http_server.h"
#include "test/supervisor_run.h"

namespace {
using supervisor_run::ChildConfig;
using supervisor_run::SupervisorLines;
using test_notify::FakeManager;
using test_notify::NotifySocketVariable;
using ::testing::ElementsAre;

std::string socketPath() {
  return (std::filesystem::temp_directory_path() / ("korvalen-notify-" + std::to_string(::getpid()))).string();
}

const std::vector<std::string> kReadyChild{"out:ready\\n", "sleep:60000"};

struct Told {
  supervisor_run::Outcome outcome;
  std::vector<std::string> beforeStop, afterStop;
};

// Runs the ready child under korvalen, stops it with SIGTERM once the manager
// heard READY=1, and collects what the manager heard.
Told runAndStop(FakeManager& manager) {
  Told told;
  told.outcome = supervisor_run::Run(ChildConfig(kReadyChild, "", ""), [&](std::int64_t pid, const auto& waitFor) {
    waitFor("[OUT] ready");
    told.beforeStop = manager.ReceiveThrough("READY=1");
    ::kill(static_cast<pid_t>(pid), SIGTERM);
  });
  told.afterStop = manager.ReceiveThrough("STOPPING=1");
  return told;
}

TEST(Readiness, ReadyOnTheFirstLaunchAndStoppingOnTheStop) {
  const std::string names[] = {socketPath(), "@korvalen-notify-" + std::to_string(::getpid())};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    FakeManager manager(name);
    ASSERT_TRUE(manager.Bound());
    const NotifySocketVariable variable(name);
    const Told told = runAndStop(manager);
    EXPECT_EQ(0u, told.outcome.exitStatus);
    ASSERT_EQ(1u, told.beforeStop.size());
    EXPECT_THAT(told.beforeStop[0], ::testing::MatchesRegex("READY=1\nSTATUS=Процесс запущен с PID: [0-9]+"));
    EXPECT_THAT(told.afterStop, ElementsAre("STOPPING=1"));
  }
}

TEST(Readiness, StatusAtEachLaunchAndAtTheRestartLimit) {
  const std::string name = socketPath();
  FakeManager manager(name);
  ASSERT_TRUE(manager.Bound());
  const NotifySocketVariable variable(name);
  const auto outcome =
      supervisor_run::Run(ChildConfig({"exit:1"}, "", "restart:\n  delay: 1\n  max_restarts: 1\n"));
  EXPECT_EQ(kr::kRestartLimitExitCode, outcome.exitStatus);
  std::vector<std::string> told;
  while (auto message = manager.Receive(std::chrono::milliseconds(0))) told.push_back(*message);
  ASSERT_EQ(3u, told.size());
  EXPECT_THAT(told[0], ::testing::StartsWith("READY=1\nSTATUS=Процесс запущен с PID: "));
  EXPECT_THAT(told[1], ::testing::StartsWith("STATUS=Процесс запущен с PID: "));
  EXPECT_EQ("STOPPING=1\nSTATUS=⚠️  КРИТИЧЕСКАЯ ОШИБКА: Превышен лимит перезапусков (1 за 60 сек)", told[2]);
}

// With a check that answers, a child that runs is not yet ready: READY=1
// comes with the first pass, once the child listens, and only once.
TEST(Readiness, WithAHealthCheckReadyWaitsForTheFirstPass) {
  const std::string name = socketPath();
  FakeManager manager(name);
  ASSERT_TRUE(manager.Bound());
  const NotifySocketVariable variable(name);
  const std::string port = test_http::FreePort();
  const std::string config = ChildConfig({"sleep:1500", "serve-http:" + port + ":200", "sleep:60000"}, "",
                                         "health:\n  tcp: 127.0.0.1:" + port + "\n  interval: 1\n  failures: 10\n");
  std::vector<std::string> told;
  const auto outcome = supervisor_run::Run(config, [&](std::int64_t pid, const auto& waitFor) {
    told = manager.ReceiveThrough("READY=1");
    waitFor("⚠️  Проверка tcp 127.0.0.1:" + port + " не пройдена (1 из 10)");
    waitFor("✅ Проверка tcp 127.0.0.1:" + port + " снова пройдена");
    ::kill(static_cast<pid_t>(pid), SIGTERM);
  });
  EXPECT_EQ(0u, outcome.exitStatus);
  ASSERT_EQ(2u, told.size());
  EXPECT_THAT(told[0], ::testing::MatchesRegex("STATUS=Процесс запущен с PID: [0-9]+"));
  EXPECT_EQ("READY=1\nSTATUS=Проверка tcp 127.0.0.1:" + port + " пройдена", told[1]);
  EXPECT_THAT(manager.ReceiveThrough("STOPPING=1"), ElementsAre("STOPPING=1"));
}

// The lines that the "born-env" step printed: each is what one process
// korvalen started found in NOTIFY_SOCKET, "-" for nothing.
std::vector<std::string> bornValues(const std::vector<std::string>& lines) {
  std::vector<std::string> values;
  for (const auto& line : lines) {
    if (line.rfind("<t> [OUT] ", 0) == 0 && line.find("ready") == std::string::npos) values.push_back(line.substr(10));
  }
  return values;
}

std::string stopCommand(const std::vector<std::string>& steps) {
  std::string yaml = "  stop_command: " + supervisor_run::YamlQuote(testing_child::SelfPath()) + "\n  stop_args:\n";
  for (const auto& arg : testing_child::ChildArgs(steps)) yaml += "    - " + supervisor_run::YamlQuote(arg) + "\n";
  return yaml;
}

// The child, the stop command and the emergency stop command each start
// without the variable, while korvalen itself still reports to the manager.
TEST(Readiness, NothingKorvalenStartsInheritsTheSocket) {
  const std::string name = socketPath();
  FakeManager manager(name);
  ASSERT_TRUE(manager.Bound());
  const NotifySocketVariable variable(name);

  const auto emergency = supervisor_run::Run(
      ChildConfig({"born-env:NOTIFY_SOCKET", "exit:1"}, supervisor_run::EmergencyConfig({"born-env:NOTIFY_SOCKET"}),
                  "restart:\n  delay: 1\n  max_restarts: 1\n"));
  EXPECT_EQ(kr::kRestartLimitExitCode, emergency.exitStatus);
  EXPECT_EQ((std::vector<std::string>{"-", "-", "-"}), bornValues(emergency.lines));

  const auto stopped = supervisor_run::Run(
      ChildConfig({"born-env:NOTIFY_SOCKET", "out:ready\\n", "await-file:stop.flag", "exit:0"},
                  "  stop_timeout: 30\n" + stopCommand({"born-env:NOTIFY_SOCKET", "touch:stop.flag"}), ""),
      [](std::int64_t pid, const auto& waitFor) {
        waitFor("[OUT] ready");
        ::kill(static_cast<pid_t>(pid), SIGTERM);
      });
  EXPECT_EQ(0u, stopped.exitStatus);
  EXPECT_EQ((std::vector<std::string>{"-", "-"}), bornValues(stopped.lines));

  std::vector<std::string> told;
  while (auto message = manager.Receive(std::chrono::milliseconds(0))) told.push_back(*message);
  ASSERT_FALSE(told.empty());
  EXPECT_THAT(told[0], ::testing::StartsWith("READY=1\n"));
}

// Stops the ready child with SIGTERM once it runs; for the runs without a
// manager.
supervisor_run::Outcome runAndStopUnheard() {
  return supervisor_run::Run(ChildConfig(kReadyChild, "", ""), [](std::int64_t pid, const auto& waitFor) {
    waitFor("[OUT] ready");
    waitFor("Процесс запущен с PID");
    ::kill(static_cast<pid_t>(pid), SIGTERM);
  });
}

// Nobody at the named socket, or a value that names no socket address at
// all: korvalen runs and stops exactly as without the variable.
TEST(Readiness, NobodyListeningChangesNothing) {
  const auto plain = runAndStopUnheard();
  ASSERT_EQ(0u, plain.exitStatus);
  const std::string values[] = {socketPath() + "-nobody", "@korvalen-nobody-" + std::to_string(::getpid()),
                                "relative/socket", "@", ""};
  for (const auto& value : values) {
    SCOPED_TRACE("NOTIFY_SOCKET=" + value);
    const NotifySocketVariable variable(value);
    const auto outcome = runAndStopUnheard();
    EXPECT_EQ(0u, outcome.exitStatus);
    EXPECT_EQ(SupervisorLines(plain.lines), SupervisorLines(outcome.lines));
    EXPECT_EQ("", outcome.errText);
  }
}
}  // namespace
#endif
