// End to end: korvalen with health checks against real children, on both
// systems (a loopback HTTP server that the scripted child runs).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#endif

#include "internal/observer/run_observer.h"
#include "internal/base/format.h"
#include "test/child.h"
#include "test/http_server.h"
#include "test/supervisor_run.h"

namespace {
using namespace std::chrono_literals;
using supervisor_run::ChildConfig;
using supervisor_run::SupervisorLines;
using supervisor_run::YamlQuote;

// The lines that tell how a run went with checks: launches, ends (without
// their codes, which differ between systems), the checks' own lines and
// the policy's. A line ending in "…" is compared up to it.
std::vector<std::string> healthLines(const supervisor_run::Outcome& outcome) {
  std::vector<std::string> kept;
  for (const std::string& line : SupervisorLines(outcome.lines)) {
    for (const char* prefix : {">>>", "<<<"}) {
      if (line.rfind(prefix, 0) == 0) kept.push_back(prefix);
    }
    for (const char* prefix : {"⚠️  Проверка", "✅ Проверка", "💔", "📊", "⏱️", "⚠️  КРИТИЧЕСКАЯ", "🛑", "✅ Аварийная"}) {
      if (line.rfind(prefix, 0) == 0) kept.push_back(line);
    }
  }
  return kept;
}

// Compares `got` to `want`, where a wanted line ending in "…" only needs
// to start with what comes before it.
void expectLines(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  const std::string ellipsis = "…";
  ASSERT_EQ(want.size(), got.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const bool prefix = want[i].size() >= ellipsis.size() && want[i].ends_with(ellipsis);
    const std::string head = prefix ? want[i].substr(0, want[i].size() - ellipsis.size()) : want[i];
    EXPECT_EQ(head, prefix ? got[i].substr(0, head.size()) : got[i]) << "line " << i;
  }
}

std::string stats(int hard, int limit) {
  return "📊 Статистика: жёстких перезапусков: " + std::to_string(hard) + "/" + std::to_string(limit) + ", программных: 0";
}

// A reason ending in "…" leaves the line's end open too.
std::string unhealthy(const std::string& reason) {
  const std::string line = "💔 Процесс (PID: <pid>) признан неработающим: " + reason;
  return line.ends_with("…") ? line : line + "; перезапуск";
}

const std::string kLimitOne = "⚠️  КРИТИЧЕСКАЯ ОШИБКА: Превышен лимит перезапусков (1 за 60 сек)";
const std::string kLimitNone = "⚠️  КРИТИЧЕСКАЯ ОШИБКА: Превышен лимит перезапусков (-1 за 60 сек)";

// A server that stops answering but keeps running is restarted after
// `failures` checks, each time, and each restart is counted in the window
// until the limit ends supervision.
TEST(HealthRun, HungServerIsRestartedAndCounted) {
  const std::string port = test_http::FreePort();
  const std::string url = "http://127.0.0.1:" + port + "/health";
  const auto outcome = supervisor_run::Run(ChildConfig({"serve-http:" + port + ":200,hang", "sleep:60000"}, "",
                                                       "restart:\n  delay: 1\n  max_restarts: 1\nhealth:\n  http: " + url +
                                                           "\n  interval: 1\n  timeout: 1\n  failures: 2\n"));
  EXPECT_EQ(kr::kRestartLimitExitCode, outcome.exitStatus);
  const auto all = SupervisorLines(outcome.lines);
  EXPECT_THAT(all, ::testing::Contains("Проверка здоровья: http " + url +
                                       ", интервал 1 сек, таймаут 1 сек, перезапуск после 2 неудач подряд"));
  const std::string failed = "⚠️  Проверка http " + url + " не пройдена (1 из 2): нет ответа за 1s";
  const std::string restart = unhealthy("http " + url + ": 2 неудачи подряд, последняя: нет ответа за 1s");
  expectLines({">>>", failed, restart, "<<<", stats(1, 1), "⏱️  Перезапуск через 1s...",
               ">>>", failed, restart, "<<<", stats(1, 1), kLimitOne},
              healthLines(outcome));
  // The kill's code is korvalen's doing, and the analysis says so.
  EXPECT_EQ(2, std::count(all.begin(), all.end(), "    └─ Анализ кода: завершён korvalen: проверка здоровья"));
}

// A server slow to start fails its first checks inside start_period, which
// count for nothing; its first answer ends the period and nothing restarts.
TEST(HealthRun, SlowStartInsideStartPeriodIsNeverRestarted) {
  const std::string port = test_http::FreePort();
  const auto outcome = supervisor_run::Run(ChildConfig({"sleep:2500", "serve-http:" + port + ":200", "sleep:2500", "exit:3"}, "",
                                                       "restart:\n  max_restarts: -1\nhealth:\n  tcp: 127.0.0.1:" + port +
                                                           "\n  interval: 1\n  failures: 1\n  start_period: 30\n"));
  const auto all = SupervisorLines(outcome.lines);
  EXPECT_THAT(all, ::testing::Contains("Период запуска: 30 сек"));
  const auto lines = healthLines(outcome);
  ASSERT_GE(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(">>>", lines[0]);
  // One or two checks come before the server listens, depending on how fast
  // the child starts.
  std::size_t i = 1;
  const std::string starting = "⚠️  Проверка tcp 127.0.0.1:" + port + " не пройдена (в период запуска): connect 127.0.0.1:" + port + ": ";
  while (i < lines.size() && lines[i].rfind(starting, 0) == 0) ++i;
  EXPECT_GE(i, 2u) << ::testing::PrintToString(lines);
  expectLines({"✅ Проверка tcp 127.0.0.1:" + port + " снова пройдена", "<<<", stats(0, -1), kLimitNone},
              {lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end()});
}

// A port that closes while the process runs.
TEST(HealthRun, PortThatClosesIsRestarted) {
  const std::string port = test_http::FreePort();
  const std::string where = "127.0.0.1:" + port;
  const auto outcome = supervisor_run::Run(ChildConfig({"serve-http:" + port + ":200,200,close", "sleep:60000"}, "",
                                                       "restart:\n  max_restarts: -1\nhealth:\n  tcp: " + where +
                                                           "\n  interval: 1\n  failures: 2\n"));
  expectLines({">>>", "⚠️  Проверка tcp " + where + " не пройдена (1 из 2): connect " + where + ": …",
               unhealthy("tcp " + where + ": 2 неудачи подряд, последняя: connect " + where + ": …"), "<<<",
               stats(0, -1), kLimitNone},
              healthLines(outcome));
}

// Each kind of failing check command, with one failure making the child
// unhealthy. The one that hangs is killed at its timeout with what it
// started; its output carries a tag of its own.
TEST(HealthRun, FailingCheckCommands) {
  const std::string self = testing_child::SelfPath();
  const auto args = [](const std::vector<std::string>& steps) {
    std::string yaml = "\n  args:\n";
    for (const auto& arg : testing_child::ChildArgs(steps)) yaml += "    - " + YamlQuote(arg) + "\n";
    return yaml;
  };
  const std::vector<std::string> hangs{"out:checking\\n", "bg:sleep:60000", "sleep:60000"};
  const std::vector<std::string> fails{"out:checking\\n", "exit:3"};
  const struct {
    const char* name;
    std::string keys;
    std::string reason;  // after the check's name
  } cases[] = {
      {"hangs", "  command: " + YamlQuote(self) + args(hangs),
       "command " + self + " " + base::FormatList(testing_child::ChildArgs(hangs)) +
           ": 1 неудача подряд, последняя: не завершилась за 1s"},
      {"exits with 3", "  command: " + YamlQuote(self) + args(fails),
       "command " + self + " " + base::FormatList(testing_child::ChildArgs(fails)) +
           ": 1 неудача подряд, последняя: код завершения 3"},
      {"is not found", "  command: no-such-check-korvalen\n",
       "command no-such-check-korvalen []: 1 неудача подряд, последняя: не запускается: exec: \"no-such-check-korvalen\": …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = supervisor_run::Run(ChildConfig({"sleep:60000"}, "",
                                                         "restart:\n  max_restarts: -1\nhealth:\n" + c.keys +
                                                             "  interval: 1\n  timeout: 1\n  failures: 1\n"));
    expectLines({">>>", unhealthy(c.reason), "<<<", stats(0, -1), kLimitNone},
                healthLines(outcome));
    if (c.keys.find("no-such") == std::string::npos) {
      EXPECT_THAT(outcome.lines, ::testing::Contains("<t> [CHECK] checking"));
    }
  }
}

// A child that stops printing is restarted once its silence reaches the
// limit; one that keeps printing is left alone.
TEST(HealthRun, SilentChildIsRestarted) {
  std::vector<std::string> talks;
  for (int i = 0; i < 8; ++i) talks.insert(talks.end(), {"out:still here\\n", "sleep:400"});
  talks.push_back("exit:3");
  const struct {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> want;
  } cases[] = {
      {"silent after one line", {"out:hello\\n", "sleep:60000"},
       {">>>", unhealthy("вывода: ни одной строки за 2s"), "<<<", stats(0, -1), kLimitNone}},
      {"printing every 0.4 s", talks, {">>>", "<<<", stats(0, -1), kLimitNone}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::chrono::steady_clock::time_point launched, noticed;
    const auto outcome = supervisor_run::Run(
        ChildConfig(c.steps, "", "restart:\n  max_restarts: -1\nhealth:\n  silence: 2\n"),
        [&](std::int64_t, const supervisor_run::WaitFor& waitFor) {
          waitFor("Процесс запущен с PID");
          launched = std::chrono::steady_clock::now();
          waitFor("<<<");
          noticed = std::chrono::steady_clock::now();
        });
    EXPECT_THAT(SupervisorLines(outcome.lines), ::testing::Contains("Перезапуск при отсутствии вывода дольше 2 сек"));
    expectLines(c.want, healthLines(outcome));
    EXPECT_GE(noticed - launched, 2s);
  }
}

// The child allocates nothing itself: the grandchild does, and the tree's
// memory is what counts.
TEST(HealthRun, GrandchildPassingTheMemoryLimitRestartsTheChild) {
  const auto outcome = supervisor_run::Run(ChildConfig({"bg:alloc:300|sleep:60000", "sleep:60000"}, "",
                                                       "restart:\n  max_restarts: -1\nhealth:\n  memory_limit: 150\n"
                                                       "  interval: 1\n  failures: 1\n"));
  EXPECT_THAT(SupervisorLines(outcome.lines), ::testing::Contains("Предел памяти: 150 МиБ"));
  const auto lines = healthLines(outcome);
  expectLines({">>>", unhealthy("памяти: 1 неудача подряд, последняя: …"), "<<<", stats(0, -1), kLimitNone}, lines);
  ASSERT_GE(lines.size(), 2u);
  const std::string head = unhealthy("памяти: 1 неудача подряд, последняя: ");
  const std::string figure = lines[1].substr(head.size() - std::string("; перезапуск").size());
  EXPECT_GE(std::stoll(figure), 300) << lines[1];
  EXPECT_NE(std::string::npos, lines[1].find(" МиБ > 150 МиБ; перезапуск")) << lines[1];
}

// A check command that leaves a process behind holding its output ends
// when the command exits: it passes, though its streams stay open.
TEST(HealthRun, CheckCommandLeavingAProcessBehindPasses) {
  const std::string self = testing_child::SelfPath();
  std::string keys = "restart:\n  max_restarts: -1\nhealth:\n  command: " + YamlQuote(self) + "\n  args:\n";
  for (const auto& arg : testing_child::ChildArgs({"out:checking\\n", "daemon:sleep:8000", "exit:0"})) {
    keys += "    - " + YamlQuote(arg) + "\n";
  }
  keys += "  interval: 1\n  timeout: 1\n  failures: 1\n";
  const auto outcome = supervisor_run::Run(ChildConfig({"sleep:3500", "exit:3"}, "", keys));
  expectLines({">>>", "<<<", stats(0, -1), kLimitNone}, healthLines(outcome));
  EXPECT_THAT(outcome.lines, ::testing::Contains("<t> [CHECK] checking"));
}

// A check that fails at every launch is restarted as a crash would be:
// the delay between runs, the window and then the emergency stop.
TEST(HealthRun, CheckFailingAtEveryLaunchEndsInTheEmergencyStop) {
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = supervisor_run::Run(ChildConfig({"sleep:60000"}, supervisor_run::EmergencyConfig({"out:emergency\\n"}),
                                                       "restart:\n  delay: 2\n  max_restarts: 2\nhealth:\n"
                                                       "  tcp: 127.0.0.1:47364\n  interval: 1\n  failures: 1\n"));
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string restart = unhealthy("tcp 127.0.0.1:47364: 1 неудача подряд, последняя: connect 127.0.0.1:47364: …");
  expectLines({">>>", restart, "<<<", stats(1, 2), "⏱️  Перезапуск через 2s...",
               ">>>", restart, "<<<", stats(2, 2), "⏱️  Перезапуск через 2s...",
               ">>>", restart, "<<<", stats(2, 2), "⚠️  КРИТИЧЕСКАЯ ОШИБКА: Превышен лимит перезапусков (2 за 60 сек)",
               "🛑 Выполнение аварийной остановки: …", "✅ Аварийная остановка выполнена успешно"},
              healthLines(outcome));
  // Three first checks a second after each launch, two delays between.
  EXPECT_GE(took, 7s);
}

// Every launch counts its failures from zero: two failures in each run
// never add up to the limit of three. The child ends once it has answered
// the second check.
TEST(HealthRun, CountsStartAgainAtEachLaunch) {
  const std::string port = test_http::FreePort();
  const std::string url = "http://127.0.0.1:" + port + "/";
  const auto outcome = supervisor_run::Run(ChildConfig({"serve-http:" + port + ":503,503!3", "sleep:60000"}, "",
                                                       "restart:\n  delay: 1\n  max_restarts: 1\nhealth:\n  http: " + url +
                                                           "\n  interval: 2\n  failures: 3\n"));
  const std::string first = "⚠️  Проверка http " + url + " не пройдена (1 из 3): ответ 503 Planned";
  const std::string second = "⚠️  Проверка http " + url + " не пройдена (2 из 3): ответ 503 Planned";
  expectLines({">>>", first, second, "<<<", stats(1, 1), "⏱️  Перезапуск через 1s...",
               ">>>", first, second, "<<<", stats(1, 1), kLimitOne},
              healthLines(outcome));
}

#ifndef _WIN32
// Whether `pid` is gone (a zombie counts as gone: it holds nothing) within
// `limit`.
bool goneWithin(pid_t pid, std::chrono::steady_clock::duration limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// A stop that comes while a check command runs ends the check, with what it
// started, at once.
TEST(HealthRun, StopDuringACheckEndsItAtOnce) {
  const std::string self = testing_child::SelfPath();
  std::string keys = "health:\n  command: " + YamlQuote(self) + "\n  args:\n";
  for (const auto& arg : testing_child::ChildArgs({"bg:sleep:60000", "out:checking\\n", "sleep:60000"})) {
    keys += "    - " + YamlQuote(arg) + "\n";
  }
  // The check would fail at its timeout, 2 s after it starts; the stop
  // comes long before.
  keys += "  interval: 2\n  timeout: 2\n  failures: 1\n";
  std::chrono::steady_clock::duration took{};
  const auto outcome = supervisor_run::Run(ChildConfig({"sleep:60000"}, "", keys),
                                           [&](std::int64_t pid, const supervisor_run::WaitFor& waitFor) {
                                             waitFor("[CHECK] checking");
                                             const auto asked = std::chrono::steady_clock::now();
                                             ::kill(static_cast<pid_t>(pid), SIGTERM);
                                             waitFor("=== Model остановлен ===");
                                             took = std::chrono::steady_clock::now() - asked;
                                           });
  EXPECT_EQ(0u, outcome.exitStatus);
  EXPECT_LT(took, 1500ms);
  const auto all = SupervisorLines(outcome.lines);
  EXPECT_THAT(all, ::testing::Contains("Получен сигнал terminated"));
  EXPECT_THAT(all, ::testing::Not(::testing::Contains(::testing::HasSubstr("💔"))));
  EXPECT_THAT(all, ::testing::Not(::testing::Contains(::testing::HasSubstr("Проверка command"))));
  // The check's grandchild went with it.
  int grandchildren = 0;
  for (const auto& line : outcome.lines) {
    const auto at = line.find("[CHECK] grandchild ");
    if (at == std::string::npos) continue;
    ++grandchildren;
    const pid_t grandchild = std::stoi(line.substr(at + 19));
    EXPECT_TRUE(goneWithin(grandchild, 5s)) << "grandchild " << grandchild << " still runs";
  }
  EXPECT_EQ(1, grandchildren);
}

// Nor does a stop wait for what such a check command left behind.
TEST(HealthRun, StopAfterACheckThatLeftAProcessIsQuick) {
  const std::string self = testing_child::SelfPath();
  std::string keys = "health:\n  command: " + YamlQuote(self) + "\n  args:\n";
  for (const auto& arg : testing_child::ChildArgs({"daemon:sleep:8000", "out:checking\\n", "exit:0"})) {
    keys += "    - " + YamlQuote(arg) + "\n";
  }
  keys += "  interval: 1\n  timeout: 1\n  failures: 1\n";
  std::chrono::steady_clock::duration took{};
  const auto outcome = supervisor_run::Run(ChildConfig({"sleep:60000"}, "", keys),
                                           [&](std::int64_t pid, const supervisor_run::WaitFor& waitFor) {
                                             waitFor("[CHECK] checking", 2);
                                             const auto asked = std::chrono::steady_clock::now();
                                             ::kill(static_cast<pid_t>(pid), SIGTERM);
                                             waitFor("=== Model остановлен ===");
                                             took = std::chrono::steady_clock::now() - asked;
                                           });
  EXPECT_EQ(0u, outcome.exitStatus);
  EXPECT_LT(took, 1500ms);
  EXPECT_THAT(SupervisorLines(outcome.lines), ::testing::Not(::testing::Contains(::testing::HasSubstr("💔"))));
}
#endif
}  // namespace
