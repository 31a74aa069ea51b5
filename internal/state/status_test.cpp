#include "internal/state/status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/platform/platform.h"
#include "internal/platform/platform_test_helpers.h"
#include "internal/state/time_text.h"

namespace {
using platform_test::TempDir;

// A state file as a korvalen of this process would write it, with the
// child in `childState`.
std::string stateOf(const std::string& childState, std::int64_t pid = platform::OwnPid()) {
  nlohmann::ordered_json state = {
      {"pid", pid},
      {"version", "0.1.0"},
      {"started_at", "2026-12-17T23:00:00Z"},
      {"config", "/srv/app/config.yaml"},
      {"service", nullptr},
      {"child", {{"state", childState}, {"pid", 4321}, {"started_at", "2026-12-17T23:30:00Z"}, {"launch", 3}}},
      {"restarts", {{"soft", 1}, {"hard", 2}, {"health", 0}, {"operator", 0}, {"scheduled", 0}, {"reload", 0}}},
      {"window", {{"hard_restarts", 2}, {"limit", 10}}},
      {"last_end",
       {{"code", 3}, {"analysis", "Ошибка конфигурации"}, {"at", "2026-12-17T23:29:59Z"}, {"ran_seconds", 1.5}}},
      {"health",
       {{"tcp 127.0.0.1:8080", {{"healthy", true}, {"failures", 0}, {"last_failure", nullptr}}},
        {"вывода", {{"healthy", false}, {"failures", 1}, {"last_failure", "ни одной строки за 2s"}}}}},
      {"log_write_failures", 0},
      {"console_lines_dropped", 7}};
  return state.dump();
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

const auto kNow = state::ParseTimeText("2026-12-17T23:40:00Z").value();

TEST(QueryStatus, ExitCodeAndOutputForEachState) {
  const struct {
    const char* name;
    bool lockHeld;
    std::string state;  // korvalen.state's text; empty: no file
    int wantCode;
    bool wantOut;  // the text form prints something
    bool wantErr;
  } cases[] = {
      {"nothing there", false, "", 3, false, true},
      {"a running child", true, stateOf("running"), 0, true, false},
      {"a restart wait", true, stateOf("waiting"), 1, true, false},
      {"stopping", true, stateOf("stopping"), 1, true, false},
      {"started, no state yet", true, "", 1, true, false},
      {"a killed korvalen's file", false, stateOf("running"), 3, true, false},
      {"a file of an earlier korvalen", true, stateOf("running", platform::OwnPid() + 1), 1, true, false},
      {"not JSON", false, "{\"pid\": 1, ", 4, false, true},
      {"not JSON, korvalen running", true, std::string("\x00\xff garbage", 10), 4, false, true},
      {"JSON of another shape", false, "[1, 2, 3]", 4, false, true},
      {"a count that is no number", true,
       [] {
         auto state = nlohmann::json::parse(stateOf("running"));
         state["restarts"]["soft"] = "many";
         return state.dump();
       }(),
       4, false, true},
      {"a deeper value of the wrong kind", true,
       [] {
         auto state = nlohmann::json::parse(stateOf("running"));
         state["last_end"]["analysis"] = 5;
         return state.dump();
       }(),
       4, false, true},
      {"a huge file", false, std::string(2 * 1024 * 1024, ' ') + stateOf("running"), 4, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    platform::LockAttempt lock;
    if (c.lockHeld) {
      lock = platform::LockFolder(dir.Path("korvalen.lock"));
      ASSERT_TRUE(lock.held) << lock.err.Text();
    }
    if (!c.state.empty()) write(dir.Path("korvalen.state"), c.state);
    for (const bool json : {false, true}) {
      SCOPED_TRACE(json ? "-json" : "text");
      const auto answer = state::QueryStatus(dir.Path(), json, kNow);
      EXPECT_EQ(c.wantCode, answer.exitCode);
      EXPECT_EQ(c.wantErr, !answer.err.empty()) << answer.err;
      if (json && c.wantCode != 4) {
        // Always an object that says whether korvalen runs.
        const auto parsed = nlohmann::json::parse(answer.out, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << answer.out;
        EXPECT_EQ(c.lockHeld, parsed["running"]);
      } else {
        EXPECT_EQ(c.wantOut, !answer.out.empty()) << answer.out;
      }
    }
  }
}

TEST(QueryStatus, SummaryTellsWhatTheFileHolds) {
  TempDir dir;
  const auto lock = platform::LockFolder(dir.Path("korvalen.lock"));
  ASSERT_TRUE(lock.held);
  write(dir.Path("korvalen.state"), stateOf("running"));
  const auto answer = state::QueryStatus(dir.Path(), false, kNow);
  const std::string pid = std::to_string(platform::OwnPid());
  EXPECT_EQ("korvalen: работает, PID " + pid + ", запущен 2026-12-17T23:00:00Z (40m0s назад)\n"
            "Приложение: работает, PID 4321, запуск 3, запущено 2026-12-17T23:30:00Z (10m0s назад)\n"
            "Перезапуски: soft 1, hard 2, health 0, operator 0, scheduled 0, reload 0\n"
            "Окно перезапусков: 2 из 10\n"
            "Последнее завершение: код 3 в 2026-12-17T23:29:59Z после 1.5s работы\n"
            "    └─ Анализ кода: Ошибка конфигурации\n"
            "Проверка tcp 127.0.0.1:8080: пройдена\n"
            "Проверка вывода: не пройдена 1 раз подряд, последняя: ни одной строки за 2s\n"
            "Сбои записи в korvalen.log: 0, строк не принято консолью: 7\n",
            answer.out);
}

TEST(QueryStatus, JsonIsTheFileWithRunningAdded) {
  TempDir dir;
  write(dir.Path("korvalen.state"), stateOf("waiting"));
  const auto answer = state::QueryStatus(dir.Path(), true, kNow);
  auto want = nlohmann::json::parse(stateOf("waiting"));
  want["running"] = false;
  EXPECT_EQ(want, nlohmann::json::parse(answer.out));
  EXPECT_EQ(1, std::count(answer.out.begin(), answer.out.end(), '\n'));
}

TEST(QueryStatus, FolderThatIsNotThere) {
  TempDir dir;
  write(dir.Path("file"), "x");
  for (const std::string& folder : {dir.Path("missing"), dir.Path("file")}) {
    SCOPED_TRACE(folder);
    const auto answer = state::QueryStatus(folder, true, kNow);
    EXPECT_EQ(3, answer.exitCode);
    EXPECT_EQ("", answer.out);
    EXPECT_NE(std::string::npos, answer.err.find(folder)) << answer.err;
  }
}
}  // namespace
