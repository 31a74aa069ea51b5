// End to end on POSIX: what korvalen tells a service manager that listens on
// NOTIFY_SOCKET, that nobody listening changes nothing, and that nothing
// korvalen starts can speak to the manager in its name.
#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "internal/kr/run_observer.h"
#include "test/child.h"
#include "test/http_server.h"
#include "test/supervisor_run.h"

namespace {
using supervisor_run::ChildConfig;
using supervisor_run::SupervisorLines;
using ::testing::ElementsAre;

// A Unix datagram socket standing in for the service manager.
class FakeManager {
 public:
  // `name`: a path, or "@name" for the abstract namespace.
  explicit FakeManager(const std::string& name) : name(name) {
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    const bool abstract = name[0] == '@';
    if (abstract) address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  }
  ~FakeManager() {
    ::close(fd);
    if (name[0] == '/') ::unlink(name.c_str());
  }
  bool Bound() const { return bound; }

  // The next datagram, waiting up to `limit` for it.
  std::optional<std::string> Receive(std::chrono::milliseconds limit) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

  // Every datagram until `last` has come (or none has for 30 s).
  std::vector<std::string> ReceiveThrough(const std::string& last) {
    std::vector<std::string> got;
    while (auto message = Receive(std::chrono::seconds(30))) {
      got.push_back(*message);
      if (message->find(last) != std::string::npos) break;
    }
    return got;
  }

 private:
  std::string name;
  int fd = -1;
  bool bound = false;
};

// NOTIFY_SOCKET for the korvalen that a test starts, and for nobody after.
struct NotifySocketVariable {
  explicit NotifySocketVariable(const std::string& value) { ::setenv("NOTIFY_SOCKET", value.c_str(), 1); }
  ~NotifySocketVariable() { ::unsetenv("NOTIFY_SOCKET"); }
};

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
