/*
 * Checks -status in temporary folders: a state file is built from one JSON template, written
 * beside a korvalen.lock that the test itself may hold, and QueryStatus is asked about the folder.
 * Lock and file are varied independently, because the lock alone decides whether korvalen runs
 * while the file supplies the rest. The time passed in is fixed against the template's timestamps,
 * so uptimes can be compared as exact text.
 */
#include "internal/state/status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "internal/platform/platform.h"
#include "internal/platform/platform_test_helpers.h"
#include "internal/state/time_text.h"

namespace {
using platform_test::TempDir;

// A state file as a korvalen of this process would write it, with the
// child in `childState` and the silence check as `silent` tells: failing
// (false), passing (true) or not yet checked (null).
std::string stateOf(const std::string& childState, std::int64_t pid = platform::OwnPid(),
                    const nlohmann::json& silent = true) {
  // ordered_json dumps the keys in the order listed here, where plain json would sort them. The
  // tcp check passes in this template, so `silent` alone decides whether a check fails: false
  // gives a failure count of 1 and a last_failure text, while true and null both give 0 and null.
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
       {{"tcp", {{"target", "127.0.0.1:8080"}, {"healthy", true}, {"failures", 0}, {"last_failure", nullptr}}},
        {"silence", {{"target", nullptr}, {"healthy", silent}, {"failures", silent == false ? 1 : 0},
                     {"last_failure", silent == false ? nlohmann::json("вывода: ни одной строки за 2s") : nlohmann::json()}}}}},
      {"log_write_failures", 0},
      {"console_lines_dropped", 7},
      {"written_at", "2026-12-17T23:39:30Z"}};
  return state.dump();
}

// `stateOf("running")` with `change` made to its object.
std::string changed(const std::function<void(nlohmann::json&)>& change) {
  // Parsing into plain json sorts the keys, so the result differs from stateOf's in key order too.
  // Indexing a missing key creates it, which lets `change` add entries as well as alter them.
  auto state = nlohmann::json::parse(stateOf("running"));
  change(state);
  return state.dump();
}

// A valid state with a value nested `depth` arrays deep.
std::string nested(int depth) {
  std::string state = stateOf("running");
  // Dropping the closing brace leaves the object open for one more member. The object is itself a
  // level, so nested(7) is 8 levels deep and nested(8) is 9, the two sides of the limit tested
  // below.
  state.pop_back();
  return state + ",\"extra\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

void write(const std::string& path, const std::string& text) {
  // Binary mode keeps the bytes as given. The unnamed stream is destroyed at the end of the
  // statement, so the text is flushed before QueryStatus reads it.
  std::ofstream(path, std::ios::binary) << text;
}

// 40 minutes after the template's started_at, 10 minutes after the child's start and 30 seconds
// after written_at.
const auto kNow = state::ParseTimeText("2026-12-17T23:40:00Z").value();

// The rows also fix which code wins when several could apply. An unreadable file gives 4 with the
// lock held or free; otherwise a free lock gives 3, even with a failing check; with the lock held,
// a child that is not running gives 1, again despite a failing check. 5 is left for a running
// child whose check fails.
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
      {"a running child, a check failing", true, stateOf("running", platform::OwnPid(), false), 5, true, false},
      {"a running child, a check not yet run", true, stateOf("running", platform::OwnPid(), nullptr), 0, true, false},
      {"a restart wait, a check failing", true, stateOf("waiting", platform::OwnPid(), false), 1, true, false},
      {"a killed korvalen's file, a check failing", false, stateOf("running", platform::OwnPid(), false), 3, true,
       false},
      {"a restart wait", true, stateOf("waiting"), 1, true, false},
      {"stopping", true, stateOf("stopping"), 1, true, false},
      {"started, no state yet", true, "", 1, true, false},
      {"a killed korvalen's file", false, stateOf("running"), 3, true, false},
      {"a file of an earlier korvalen", true, stateOf("running", platform::OwnPid() + 1), 1, true, false},
      {"not JSON", false, "{\"pid\": 1, ", 4, false, true},
      {"not JSON, korvalen running", true, std::string("\x00\xff garbage", 10), 4, false, true},
      {"JSON of another shape", false, "[1, 2, 3]", 4, false, true},
      {"a count that is no number", true, changed([](auto& s) { s["restarts"]["soft"] = "many"; }), 4, false, true},
      {"a deeper value of the wrong kind", true, changed([](auto& s) { s["last_end"]["analysis"] = 5; }), 4, false,
       true},
      {"a check's state of the wrong kind", true, changed([](auto& s) { s["health"]["tcp"]["healthy"] = "yes"; }), 4,
       false, true},
      {"nested as deep as a state may go", true, nested(7), 0, true, false},
      {"nested deeper than ours", true, nested(8), 4, false, true},
      {"nested 50,000 deep", true, nested(50000), 4, false, true},
      {"nested 50,000 deep, korvalen gone", false, nested(50000), 4, false, true},
      {"an array nested 50,000 deep", false, std::string(50000, '[') + std::string(50000, ']'), 4, false, true},
      {"a huge file", false, std::string(2 * 1024 * 1024, ' ') + stateOf("running"), 4, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    platform::LockAttempt lock;
    if (c.lockHeld) {
      // The test process is the holder, so a file with OwnPid() belongs to the running korvalen.
      // The row with OwnPid() + 1 does not match it and expects 1, although that file says its
      // child runs.
      lock = platform::LockFolder(dir.Path("korvalen.lock"));
      ASSERT_TRUE(lock.held) << lock.err.Text();
    }
    if (!c.state.empty()) write(dir.Path("korvalen.state"), c.state);
    for (const bool json : {false, true}) {
      SCOPED_TRACE(json ? "-json" : "text");
      const auto answer = state::QueryStatus(dir.Path(), json, kNow);
      EXPECT_EQ(c.wantCode, answer.exitCode);
      EXPECT_EQ(c.wantErr, !answer.err.empty()) << answer.err;
      // Outside code 4 the JSON form prints an object even where the text form prints nothing: for
      // "nothing there" wantOut is false, yet the JSON must still carry "running": false. With
      // code 4 both forms must leave standard output empty.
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
  write(dir.Path("korvalen.state"), stateOf("running", platform::OwnPid(), false));
  const auto answer = state::QueryStatus(dir.Path(), false, kNow);
  const std::string pid = std::to_string(platform::OwnPid());
  // The counters and checks are expected in the template's order, soft before hard and tcp before
  // silence, which sorted keys would reverse. 23:00 to 23:40 gives 40m0s, and 23:30 to 23:40 gives
  // 10m0s.
  EXPECT_EQ("korvalen: работает, PID " + pid + ", запущен 2026-12-17T23:00:00Z (40m0s назад)\n"
            "Приложение: работает, PID 4321, запуск 3, запущено 2026-12-17T23:30:00Z (10m0s назад)\n"
            "Перезапуски: soft 1, hard 2, health 0, operator 0, scheduled 0, reload 0\n"
            "Окно перезапусков: 2 из 10\n"
            "Последнее завершение: код 3 в 2026-12-17T23:29:59Z после 1.5s работы\n"
            "    └─ Анализ кода: Ошибка конфигурации\n"
            "Проверка tcp 127.0.0.1:8080: пройдена\n"
            "Проверка вывода: не пройдена 1 раз подряд, последняя: вывода: ни одной строки за 2s\n"
            "Сбои записи в korvalen.log: 0, строк не принято консолью: 7\n",
            answer.out);
}

// With korvalen gone the file tells the past: the child's state is the
// record's, dated, and no uptime runs on to now.
TEST(QueryStatus, SummaryOfAKorvalenGoneTellsTheRecord) {
  // No lock is taken in this test. The file names the test's own process, which is alive, so the
  // expected 3 shows that a live PID in the file does not count as a running korvalen.
  TempDir dir;
  const struct {
    const char* name;
    std::string state;
    const char* wantChild;
  } cases[] = {
      {"dated", stateOf("running", platform::OwnPid(), nullptr),
       "Приложение по последней записи от 2026-12-17T23:39:30Z: работает, PID 4321, запуск 3, запущено "
       "2026-12-17T23:30:00Z\n"},
      {"undated",
       [] {
         auto state = nlohmann::json::parse(stateOf("running", platform::OwnPid(), nullptr));
         state.erase("written_at");
         return state.dump();
       }(),
       "Приложение по последней записи: работает, PID 4321, запуск 3, запущено 2026-12-17T23:30:00Z\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(dir.Path("korvalen.state"), c.state);
    const auto answer = state::QueryStatus(dir.Path(), false, kNow);
    EXPECT_EQ(3, answer.exitCode);
    EXPECT_EQ("korvalen: не запущен; последнее состояние записал PID " + std::to_string(platform::OwnPid()) +
                  ", запущенный 2026-12-17T23:00:00Z\n" + c.wantChild,
              answer.out.substr(0, answer.out.find("Перезапуски")));
    EXPECT_NE(std::string::npos, answer.out.find("Проверка вывода: ещё не проверялась\n")) << answer.out;
    EXPECT_EQ(std::string::npos, answer.out.find("назад")) << answer.out;
  }
}

// Strings someone planted in the file reach the terminal escaped, in
// either form: no control byte of theirs is printed.
TEST(QueryStatus, ControlBytesOfTheFileAreEscaped) {
  TempDir dir;
  const auto lock = platform::LockFolder(dir.Path("korvalen.lock"));
  ASSERT_TRUE(lock.held);
  // dump writes ESC, BEL and CR as JSON escapes, so the file itself is valid JSON and the control
  // bytes appear once it is parsed. They are planted in key names as well as values, since both
  // are printed.
  write(dir.Path("korvalen.state"), changed([](auto& s) {
          s["started_at"] = "\x1b[2J";
          s["last_end"]["analysis"] = "\x1b[2J\x1b[H";
          s["restarts"]["\x1b[31m"] = 1;
          s["health"]["\x1b]0;title\x07"] = {{"target", "\r"}, {"healthy", false}, {"failures", 2},
                                             {"last_failure", "ответ \"\xc2\x9b\""}};
          // The literal is split because a hex escape takes in every hex digit after it: unsplit,
          // the 2 would join \x9b.
          s["health"]["tcp"]["target"] = "\xc2\x9b" "2J";
        }));
  const auto text = state::QueryStatus(dir.Path(), false, kNow);
  EXPECT_EQ(5, text.exitCode);
  for (const char bad : {'\x1b', '\x07', '\r'}) EXPECT_EQ(std::string::npos, text.out.find(bad)) << text.out;
  EXPECT_EQ(std::string::npos, text.out.find("\xc2\x9b")) << text.out;
  for (const char* shown : {"запущен \\x1b[2J (? назад)", "Анализ кода: \\x1b[2J\\x1b[H", "\\x1b[31m 1",
                            "Проверка \\x1b]0;title\\a \\r: не пройдена 2 раз подряд, последняя: ответ \"\\u009b\"",
                            "Проверка tcp \\u009b2J: пройдена"}) {
    EXPECT_NE(std::string::npos, text.out.find(shown)) << shown << "\n" << text.out;
  }
  const auto json = state::QueryStatus(dir.Path(), true, kNow);
  for (const char bad : {'\x1b', '\x07', '\r'}) EXPECT_EQ(std::string::npos, json.out.find(bad)) << json.out;
  EXPECT_EQ("\x1b[2J\x1b[H", nlohmann::json::parse(json.out)["last_end"]["analysis"]);
}

// Numbers and times no korvalen writes read as unknown, with no arithmetic
// that overflows on the way.
TEST(QueryStatus, HostileNumbersAndTimesReadAsUnknown) {
  TempDir dir;
  const auto lock = platform::LockFolder(dir.Path("korvalen.lock"));
  ASSERT_TRUE(lock.held);
  // Each value is beyond what 64-bit nanoseconds hold, about 9.22e9 seconds either way: 9.3e9 is
  // just past that, and the last exceeds a signed 64-bit integer even as a count of seconds.
  for (const nlohmann::json& seconds : {nlohmann::json(1e308), nlohmann::json(-1e308), nlohmann::json(9.3e9),
                                        nlohmann::json(18446744073709551615ULL)}) {
    // Year 1 is outside a nanosecond clock's range. 1700 fits, but lies some 326 years before
    // kNow, more than the roughly 292 years a nanosecond difference can hold. 2261 lies in the
    // future, so the uptime would be negative.
    for (const char* time : {"0001-01-01T00:00:00Z", "1700-01-01T00:00:00Z", "2261-12-31T00:00:00Z"}) {
      SCOPED_TRACE(seconds.dump() + " " + time);
      write(dir.Path("korvalen.state"), changed([&](auto& s) {
              s["started_at"] = time;
              s["child"]["started_at"] = time;
              s["last_end"]["ran_seconds"] = seconds;
            }));
      const auto answer = state::QueryStatus(dir.Path(), false, kNow);
      EXPECT_EQ(0, answer.exitCode) << answer.err;
      EXPECT_NE(std::string::npos, answer.out.find(std::string("запущен ") + time + " (")) << answer.out;
      EXPECT_NE(std::string::npos, answer.out.find(" после ? работы")) << answer.out;
    }
  }
}

#ifndef _WIN32
// A link in place of the state file is never followed: the file it leads
// to may be another folder's, private to someone else.
TEST(QueryStatus, LinkInPlaceOfTheStateFileIsRefused) {
  TempDir dir;
  write(dir.Path("elsewhere.state"), stateOf("running"));
  std::filesystem::create_symlink(dir.Path("elsewhere.state"), dir.Path("korvalen.state"));
  for (const bool json : {false, true}) {
    const auto answer = state::QueryStatus(dir.Path(), json, kNow);
    // The target is a valid state and no lock is held, so following the link would give 3 and some
    // output; 4 with nothing printed shows that it was not followed.
    EXPECT_EQ(4, answer.exitCode);
    EXPECT_EQ("", answer.out);
    EXPECT_NE(std::string::npos, answer.err.find(dir.Path("korvalen.state"))) << answer.err;
  }
}
#endif

TEST(QueryStatus, JsonIsTheFileWithRunningAdded) {
  TempDir dir;
  write(dir.Path("korvalen.state"), stateOf("waiting"));
  const auto answer = state::QueryStatus(dir.Path(), true, kNow);
  auto want = nlohmann::json::parse(stateOf("waiting"));
  want["running"] = false;
  EXPECT_EQ(want, nlohmann::json::parse(answer.out));
  // One newline in all, which an indented object would exceed.
  EXPECT_EQ(1, std::count(answer.out.begin(), answer.out.end(), '\n'));
}

TEST(QueryStatus, FolderThatIsNotThere) {
  TempDir dir;
  write(dir.Path("file"), "x");
  for (const std::string& folder : {dir.Path("missing"), dir.Path("file")}) {
    SCOPED_TRACE(folder);
    const auto answer = state::QueryStatus(folder, true, kNow);
    // Unlike an existing empty folder, which yields a JSON object, these print nothing to standard
    // output even with json set, and the message names the folder asked for.
    EXPECT_EQ(3, answer.exitCode);
    EXPECT_EQ("", answer.out);
    EXPECT_NE(std::string::npos, answer.err.find(folder)) << answer.err;
  }
}
}  // namespace
