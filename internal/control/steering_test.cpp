// End to end on POSIX: a running korvalen restarted by -restart and SIGUSR1,
// its configuration read again by -reload, and a scheduled restart.
#ifndef _WIN32
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "internal/base/format.h"
#include "test/child.h"
#include "test/http_server.h"
#include "test/running_korvalen.h"
#include "test/supervisor_run.h"

namespace {
namespace fs = std::filesystem;
using supervisor_run::ChildConfig;
using supervisor_run::CountOf;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

const std::string kOperatorRestart = "🔁 Перезапуск по команде оператора";
const std::string kTaken = "Запрос на перезапуск принят (korvalen PID: <pid>)";

// A folder of its own with config.yaml, removed afterwards.
class Folder {
 public:
  explicit Folder(const std::string& config) : dir(supervisor_run::Utf8Path(supervisor_run::FreshDirectory())) {
    Write(config);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  void Write(const std::string& config) const { supervisor_run::WriteFile(dir / "config.yaml", config); }
  const fs::path dir;
};

struct Answer {
  std::uint32_t exitStatus;
  std::string out;  // masked, one line
  std::string err;
};

// `korvalen -restart -dir DIR` (or -reload), run from a folder of its own.
Answer ask(const std::string& flag, const fs::path& dir) {
  const auto u8 = dir.u8string();
  const auto outcome = supervisor_run::RunWith({flag, "-dir", std::string(u8.begin(), u8.end())}, [](const fs::path&) {});
  std::string out;
  for (const auto& line : outcome.lines) out += line;
  return {outcome.exitStatus, out, outcome.errText};
}

// The supervisor lines korvalen has printed so far, masked.
std::vector<std::string> supervisorLines(supervisor_run::Running& korvalen) {
  std::vector<std::string> lines;
  std::istringstream in(korvalen.Output());
  for (std::string line; std::getline(in, line);) lines.push_back(supervisor_run::Mask(line));
  return supervisor_run::SupervisorLines(lines);
}

// The lines from the first that starts with `first`, `count` of them.
std::vector<std::string> from(const std::vector<std::string>& lines, const std::string& first, std::size_t count) {
  auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(first); });
  std::vector<std::string> out(at, lines.end());
  if (out.size() > count) out.resize(count);
  return out;
}

std::string launchLine(const std::vector<std::string>& steps) {
  return ">>> Запуск процесса: " + testing_child::SelfPath() + " " +
         base::FormatList(testing_child::ChildArgs(steps));
}

// The child is asked to end with its graceful stop and starts again at
// once: no statistics, no wait, the end analysed as on a stop. Restarted
// more often than max_restarts allows, nothing reaches the limit.
TEST(Steering, RestartNowStopsGracefullyAndStartsAtOnceUncounted) {
  const std::vector<std::string> child{"out:ready\\n", "sleep:60000"};
  Folder folder(ChildConfig(child, "  stop_timeout: 20\n", "restart:\n  delay: 60\n  max_restarts: 1\n"));
  supervisor_run::Running korvalen(folder.dir);
  ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const Answer answer = ask("-restart", folder.dir);
    EXPECT_EQ(0u, answer.exitStatus) << answer.err;
    EXPECT_EQ(kTaken, answer.out);
    ASSERT_TRUE(korvalen.WaitFor("[OUT] ready", round + 1, std::chrono::seconds(30))) << korvalen.Output();
  }
  const auto lines = supervisorLines(korvalen);
  EXPECT_THAT(from(lines, kOperatorRestart, 5),
              ElementsAreArray<std::string>({kOperatorRestart,
                                "⏳ Процессу (PID: <pid>) отправлен SIGTERM; ожидание его завершения не более 20s "
                                "(повторный Ctrl+C — немедленное завершение)",
                                std::string("<<< Процесс (PID: <pid>) завершился с кодом 143 после работы <d>"),
                                std::string("    └─ Анализ кода: завершён korvalen: перезапуск"), launchLine(child)}));
  EXPECT_EQ(3, CountOf(korvalen.Output(), kOperatorRestart));
  for (const auto& line : lines) {
    EXPECT_FALSE(line.starts_with("📊") || line.starts_with("⏱️") || line.starts_with("⚠️")) << line;
  }
}

// SIGUSR1 sent by anyone: the same restart. A hard restart after it waits
// the first delay and counts one: the restart grew the back-off no more
// than it filled the window.
TEST(Steering, SigusrRestartsAndLeavesWindowAndBackoffAsTheyWere) {
  Folder folder("");
  const std::string count = (folder.dir / "runs").string();
  const std::vector<std::string> child{"run-number:" + count, "exit-at:" + count + ":2:3", "out:ready\\n", "sleep:60000"};
  folder.Write(ChildConfig(child, "", "restart:\n  delay: 1\n  max_delay: 30\n"));
  supervisor_run::Running korvalen(folder.dir);
  ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
  ::kill(static_cast<pid_t>(korvalen.Pid()), SIGUSR1);
  ASSERT_TRUE(korvalen.WaitFor("Перезапуск через 2s...")) << korvalen.Output();
  ::kill(static_cast<pid_t>(korvalen.Pid()), SIGTERM);
  EXPECT_EQ(0u, korvalen.Wait());
  const auto lines = supervisorLines(korvalen);
  EXPECT_THAT(from(lines, kOperatorRestart, 4),
              ElementsAreArray({kOperatorRestart, std::string("<<< Процесс (PID: <pid>) завершился с кодом 137 после работы <d>"),
                                std::string("    └─ Анализ кода: завершён korvalen: перезапуск"), launchLine(child)}));
  EXPECT_THAT(lines, Contains("📊 Статистика: жёстких перезапусков: 1/10, программных: 0"));
  EXPECT_THAT(lines, Contains("⏱️  Перезапуск через 1s..."));
  EXPECT_THAT(lines, Not(Contains("Получен сигнал user defined signal 1")));
}

TEST(Steering, RestartNowEndsARestartWait) {
  Folder folder(ChildConfig({"out:ran\\n", "exit:1"}, "", "restart:\n  delay: 600\n"));
  supervisor_run::Running korvalen(folder.dir);
  ASSERT_TRUE(korvalen.WaitFor("Перезапуск через 10m0s..."));
  const auto asked = std::chrono::steady_clock::now();
  const Answer answer = ask("-restart", folder.dir);
  EXPECT_EQ(0u, answer.exitStatus) << answer.err;
  ASSERT_TRUE(korvalen.WaitFor("[OUT] ran", 2, std::chrono::seconds(60))) << korvalen.Output();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(60));
  const auto lines = supervisorLines(korvalen);
  EXPECT_THAT(from(lines, "⏱️", 3), ElementsAreArray({std::string("⏱️  Перезапуск через 10m0s..."), kOperatorRestart,
                                                      std::string(">>> Запуск процесса: ") + testing_child::SelfPath() + " " +
                                                          base::FormatList(testing_child::ChildArgs({"out:ran\\n", "exit:1"}))}));
}

// No korvalen, a lock file left by one that ended, and one that is stopping:
// each refused with its line and exit code 1, and nothing is created.
TEST(Steering, RefusedWhereNoneRunsAndWhileStopping) {
  Folder empty("");
  const auto emptyPath = empty.dir.u8string();
  const std::string shown(emptyPath.begin(), emptyPath.end());
  for (const char* flag : {"-restart", "-reload"}) {
    SCOPED_TRACE(flag);
    const Answer answer = ask(flag, empty.dir);
    EXPECT_EQ(1u, answer.exitStatus);
    EXPECT_EQ("korvalen в папке " + shown + " не запущен\n", answer.err);
    EXPECT_FALSE(fs::exists(empty.dir / "korvalen.lock"));
  }
  supervisor_run::WriteFile(empty.dir / "korvalen.lock", std::to_string(::getpid()) + "\n");
  EXPECT_EQ(1u, ask("-restart", empty.dir).exitStatus) << "a lock file nobody holds is never acted on";

  // The child ignores the stop signal, so the stop lasts its whole timeout.
  Folder folder(ChildConfig({"subscribe", "sleep:60000"}, "  stop_timeout: 60\n", ""));
  supervisor_run::Running korvalen(folder.dir);
  ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
  ::kill(static_cast<pid_t>(korvalen.Pid()), SIGTERM);
  ASSERT_TRUE(korvalen.WaitFor("Завершение работы korvalen..."));
  const auto path = folder.dir.u8string();
  for (const char* flag : {"-restart", "-reload"}) {
    SCOPED_TRACE(flag);
    const Answer answer = ask(flag, folder.dir);
    EXPECT_EQ(1u, answer.exitStatus);
    EXPECT_EQ("korvalen в папке " + std::string(path.begin(), path.end()) + " останавливается, запрос не принят\n",
              answer.err);
  }
  ::kill(static_cast<pid_t>(korvalen.Pid()), SIGTERM);  // the second stop ends the wait
  EXPECT_EQ(0u, korvalen.Wait());
  EXPECT_EQ(0, CountOf(korvalen.Output(), kOperatorRestart));
}

// One korvalen through every kind of reload, each waited for by its lines.
TEST(Steering, ReloadAppliesWhatChangedAndRestartsOnlyForTheApplication) {
  const auto config = [](const std::string& word, const std::string& delay, const std::string& value) {
    return ChildConfig({"out:" + word + "\\n", "env:KV_V", "sleep:60000"},
                       "  environment:\n    KV_V: " + value + "\n", "restart:\n  delay: " + delay + "\n");
  };
  Folder folder(config("first", "5", "one"));
  supervisor_run::Running korvalen(folder.dir);
  ASSERT_TRUE(korvalen.WaitFor("[OUT] one"));
  const std::string head = "SIGHUP: перечитывание конфигурации...";
  const auto reload = [&](int nth, const std::string& lastLine) {
    const Answer answer = ask("-reload", folder.dir);
    EXPECT_EQ(0u, answer.exitStatus) << answer.err;
    EXPECT_EQ("Запрос на перечитывание конфигурации принят (korvalen PID: <pid>)", answer.out);
    EXPECT_TRUE(korvalen.WaitFor(head, nth));
    EXPECT_TRUE(korvalen.WaitFor(lastLine)) << korvalen.Output();
  };

  // -reload refuses a file that would not load or not run, and asks nothing.
  for (const auto& [file, fault] : {std::pair<std::string, std::string>{"application: [\n", "Не удалось загрузить конфигурацию: "},
                                    {"application:\n  command: no-such-program-korvalen\n",
                                     "ОШИБКА: команда application.command не будет найдена при запуске: "}}) {
    folder.Write(file);
    const Answer refused = ask("-reload", folder.dir);
    EXPECT_EQ(1u, refused.exitStatus);
    EXPECT_THAT(refused.err, ::testing::HasSubstr(fault));
    EXPECT_EQ("", refused.out);
  }
  // Asked by its signal all the same, korvalen keeps what it runs with.
  folder.Write("application: [\n");
  ::kill(static_cast<pid_t>(korvalen.Pid()), SIGHUP);
  EXPECT_TRUE(korvalen.WaitFor(head, 1));
  EXPECT_TRUE(korvalen.WaitFor("⚠️  Конфигурация не перечитана, работа продолжается с прежней"));
  folder.Write("# the same values, written otherwise\n" + config("first", "5", "one"));
  reload(2, "Конфигурация не изменилась");
  folder.Write(config("first", "10", "one"));
  reload(3, "Изменено: restart.delay 5 → 10");
  folder.Write(config("second", "10", "two"));
  reload(4, "[OUT] two");
  ::kill(static_cast<pid_t>(korvalen.Pid()), SIGTERM);
  EXPECT_EQ(0u, korvalen.Wait());
  EXPECT_EQ(4, CountOf(korvalen.Output(), head)) << "a refused -reload asks nothing";

  const auto lines = supervisorLines(korvalen);
  EXPECT_THAT(from(lines, "Получен сигнал hangup", 4),
              ElementsAreArray<std::string>({"Получен сигнал hangup", head, "ошибка чтения конфига: While parsing config: yaml: line 1: "
                                                               "end of sequence flow not found",
                                "⚠️  Конфигурация не перечитана, работа продолжается с прежней"}));
  EXPECT_EQ(1, CountOf(korvalen.Output(), "[OUT] first")) << "neither a bad, nor the same, nor a delay restarts";
  EXPECT_EQ(1, CountOf(korvalen.Output(), "[OUT] second"));
  EXPECT_THAT(from(lines, "Изменено: application.args", 3),
              ::testing::ElementsAre(::testing::StartsWith("Изменено: application.args ["),
                                     "Изменено: application.environment: KV_V", "🔁 Перезапуск по новой конфигурации"));
  EXPECT_THAT(lines, Not(Contains(::testing::StartsWith("📊"))));
}

// `korvalen -signal NAME -dir DIR`, run from a folder of its own.
Answer askSignal(const std::string& name, const fs::path& dir) {
  const auto u8 = dir.u8string();
  const auto outcome =
      supervisor_run::RunWith({"-signal", name, "-dir", std::string(u8.begin(), u8.end())}, [](const fs::path&) {});
  std::string out;
  for (const auto& line : outcome.lines) out += line;
  return {outcome.exitStatus, out, outcome.errText};
}

// -signal: korvalen passes the signal on to its child, which sees it as
// its own; korvalen itself neither reloads nor restarts. The request signal
// sent plainly, without a number, is no request.
TEST(Steering, SignalIsPassedOnToTheApplication) {
  Folder folder(ChildConfig({"subscribe", "sleep:60000"}, "", ""));
  supervisor_run::Running korvalen(folder.dir);
  ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
  ::kill(static_cast<pid_t>(korvalen.Pid()), SIGRTMIN + 1);
  const struct {
    const char* name;
    const char* shown;
    const char* childSaw;
  } cases[] = {{"HUP", "SIGHUP", "[OUT] hangup"}, {"sigusr1", "SIGUSR1", "[OUT] restart"}, {"15", "SIGTERM", "[OUT] terminated"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = askSignal(c.name, folder.dir);
    EXPECT_EQ(0u, answer.exitStatus) << answer.err;
    EXPECT_EQ(std::string("Сигнал ") + c.shown + " передан приложению (korvalen PID: <pid>)", answer.out);
    EXPECT_TRUE(korvalen.WaitFor(c.childSaw)) << korvalen.Output();
    EXPECT_TRUE(korvalen.WaitFor(std::string("📨 Сигнал ") + c.shown + " передан приложению (PID: ")) << korvalen.Output();
  }
  const Answer unknown = askSignal("KILL", folder.dir);
  EXPECT_EQ(2u, unknown.exitStatus);
  EXPECT_THAT(unknown.err, ::testing::StartsWith("-signal: unknown signal \"KILL\""));
  ::kill(static_cast<pid_t>(korvalen.Pid()), SIGTERM);
  EXPECT_EQ(0u, korvalen.Wait());
  EXPECT_EQ(3, CountOf(korvalen.Output(), "📨")) << korvalen.Output();
  EXPECT_EQ(1, CountOf(korvalen.Output(), "[OUT] ready")) << "never restarted";
  EXPECT_EQ(0, CountOf(korvalen.Output(), "перечитывание конфигурации"));
  EXPECT_EQ(0, CountOf(korvalen.Output(), "неизвестный сигнал")) << "the plain signal asked for nothing";

  Folder empty("");
  const auto path = empty.dir.u8string();
  const Answer none = askSignal("HUP", empty.dir);
  EXPECT_EQ(1u, none.exitStatus);
  EXPECT_EQ("korvalen в папке " + std::string(path.begin(), path.end()) + " не запущен\n", none.err);
}

// A reload reads what a start reads, on a stack as large as the start's: a
// file nested 400 deep, which a start takes, is taken again, and one past
// the reader's limit is refused while korvalen goes on.
TEST(Steering, ReloadReadsAsDeepAFileAsAStart) {
  const auto config = [](const std::string& delay, int depth) {
    return ChildConfig({"out:ready\\n", "sleep:60000"}, "", "restart:\n  delay: " + delay + "\n") + "x: " +
           std::string(depth, '[') + std::string(depth, ']') + "\n";
  };
  Folder folder(config("5", 400));
  supervisor_run::Running korvalen(folder.dir);
  ASSERT_TRUE(korvalen.WaitFor("[OUT] ready")) << korvalen.Output();
  const auto reload = [&](int nth, const std::string& lastLine) {
    ::kill(static_cast<pid_t>(korvalen.Pid()), SIGHUP);
    EXPECT_TRUE(korvalen.WaitFor("SIGHUP: перечитывание конфигурации...", nth));
    EXPECT_TRUE(korvalen.WaitFor(lastLine)) << korvalen.Output();
  };
  reload(1, "Конфигурация не изменилась");
  folder.Write(config("5", 501));
  reload(2, "⚠️  Конфигурация не перечитана, работа продолжается с прежней");
  folder.Write(config("7", 400));
  reload(3, "Изменено: restart.delay 5 → 7");
  ::kill(static_cast<pid_t>(korvalen.Pid()), SIGTERM);
  EXPECT_EQ(0u, korvalen.Wait());
  EXPECT_EQ(1, CountOf(korvalen.Output(), "[OUT] ready"));
  EXPECT_EQ(1, CountOf(korvalen.Output(), "exceeded max depth of 500")) << korvalen.Output();
}

// A new command that does not exist fails to launch as at start, and is
// tried again after the delay.
TEST(Steering, ReloadToAMissingProgramTakesTheFailedLaunchPath) {
  Folder folder(ChildConfig({"out:ready\\n", "sleep:60000"}, "", "restart:\n  delay: 1\n"));
  supervisor_run::Running korvalen(folder.dir);
  ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
  folder.Write("application:\n  command: no-such-program-korvalen\nrestart:\n  delay: 1\n");
  ::kill(static_cast<pid_t>(korvalen.Pid()), SIGHUP);
  ASSERT_TRUE(korvalen.WaitFor("ОШИБКА: Не удалось запустить процесс", 2)) << korvalen.Output();
  ::kill(static_cast<pid_t>(korvalen.Pid()), SIGTERM);
  EXPECT_EQ(0u, korvalen.Wait());
  const auto lines = supervisorLines(korvalen);
  EXPECT_THAT(from(lines, "🔁", 5),
              ElementsAreArray<std::string>(
                  {"🔁 Перезапуск по новой конфигурации", "<<< Процесс (PID: <pid>) завершился с кодом 137 после работы <d>",
                   "    └─ Анализ кода: завершён korvalen: перезапуск",
                   ">>> Запуск процесса: no-such-program-korvalen []",
                   "ОШИБКА: Не удалось запустить процесс: exec: \"no-such-program-korvalen\": executable file not found "
                   "in $PATH"}));
}

// Checks added by a reload watch the runs from then on: here the reload also
// changes an argument, so the next run starts at once and goes silent.
TEST(Steering, ReloadThatAddsACheckWatchesTheNextRun) {
  const auto config = [](const std::string& word, const std::string& health) {
    return ChildConfig({"out:" + word + "\\n", "sleep:60000"}, "", "restart:\n  delay: 60\n" + health);
  };
  Folder folder(config("first", ""));
  supervisor_run::Running korvalen(folder.dir);
  ASSERT_TRUE(korvalen.WaitFor("[OUT] first"));
  folder.Write(config("second", "health:\n  silence: 1\n"));
  ::kill(static_cast<pid_t>(korvalen.Pid()), SIGHUP);
  ASSERT_TRUE(korvalen.WaitFor("Изменено: health.silence 0 → 1")) << korvalen.Output();
  ASSERT_TRUE(korvalen.WaitFor("[OUT] second")) << korvalen.Output();
  ASSERT_TRUE(korvalen.WaitFor("💔 Процесс")) << korvalen.Output();
  ::kill(static_cast<pid_t>(korvalen.Pid()), SIGTERM);
  EXPECT_EQ(0u, korvalen.Wait());
  EXPECT_EQ(1, CountOf(korvalen.Output(), "💔 Процесс")) << korvalen.Output();
}

// A reload of the checks applies to the child that runs, at once; the one
// key that must wait for a launch says so.
TEST(Steering, ReloadOfChecksAppliesToTheRunningChild) {
  const std::string closed = "127.0.0.1:" + test_http::FreePort();
  const auto config = [&](const std::string& more) {
    return ChildConfig({"out:first\\n", "sleep:60000"}, "",
                       "restart:\n  delay: 60\nhealth:\n  tcp: " + closed + "\n  failures: 1\n" + more);
  };
  Folder folder(config("  interval: 600\n"));
  supervisor_run::Running korvalen(folder.dir);
  ASSERT_TRUE(korvalen.WaitFor("[OUT] first"));
  folder.Write(config("  interval: 1\n  silence: 30\n"));
  ::kill(static_cast<pid_t>(korvalen.Pid()), SIGHUP);
  ASSERT_TRUE(korvalen.WaitFor("💔 Процесс")) << korvalen.Output();
  ::kill(static_cast<pid_t>(korvalen.Pid()), SIGTERM);
  EXPECT_EQ(0u, korvalen.Wait());
  const auto lines = supervisorLines(korvalen);
  EXPECT_THAT(lines, Contains("Изменено: health.interval 600 → 1"));
  EXPECT_THAT(lines, Contains("Изменено: health.silence 0 → 30; вступит в силу при следующем запуске"));
  EXPECT_THAT(lines, Contains("💔 Процесс (PID: <pid>) признан неработающим: tcp " + closed +
                              ": 1 неудача подряд, последняя: connect " + closed + ": Connection refused; перезапуск"));
  EXPECT_EQ(1, CountOf(korvalen.Output(), "[OUT] first")) << "the checks' reload restarts nothing itself";
}

// A schedule a minute or two ahead, on the real clock.
TEST(Steering, ScheduledRestartAtTheNextMinute) {
  const std::time_t now = std::time(nullptr) + 60;
  std::tm local{};
  ::localtime_r(&now, &local);
  char at[8];
  std::strftime(at, sizeof at, "%H:%M", &local);
  Folder folder(ChildConfig({"out:ready\\n", "sleep:600000"}, "", std::string("restart:\n  schedule: ['") + at + "']\n"));
  supervisor_run::Running korvalen(folder.dir);
  ASSERT_TRUE(korvalen.WaitFor("[OUT] ready"));
  ASSERT_TRUE(korvalen.WaitFor("[OUT] ready", 2, std::chrono::seconds(150))) << korvalen.Output();
  const auto lines = supervisorLines(korvalen);
  EXPECT_THAT(lines, Contains(std::string("Плановый перезапуск: [") + at + "]"));
  EXPECT_THAT(from(lines, "🕓", 1), ElementsAreArray({std::string("🕓 Плановый перезапуск (расписание: ") + at + ")"}));
  EXPECT_THAT(lines, Not(Contains(::testing::StartsWith("📊"))));
}
}  // namespace
#endif
