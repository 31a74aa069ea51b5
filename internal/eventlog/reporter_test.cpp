// Which run-loop news becomes which event, with which values, and the flood
// guard in front of them, on a clock of the test's own.
#include "internal/eventlog/reporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {
using eventlog::Event;
using platform::EventLevel;
using std::chrono::seconds;

struct Written {
  EventLevel level;
  std::uint32_t id;
  std::vector<std::string> inserts;
  bool operator==(const Written&) const = default;
};

class Recorder : public platform::EventLogWriter {
 public:
  void Write(EventLevel level, std::uint32_t id, const std::vector<std::string>& inserts) override {
    all.push_back({level, id, inserts});
  }
  std::vector<Written> all;
};

Written event(Event e, std::vector<std::string> inserts) {
  const auto& info = eventlog::Info(e);
  return {info.level, eventlog::MessageId(info), std::move(inserts)};
}

kr::RunEnd ended(std::int64_t pid, std::optional<std::int64_t> code, std::string analysis = "", std::string error = "") {
  kr::RunEnd end;
  end.pid = pid;
  end.exitCode = code;
  end.analysis = std::move(analysis);
  end.error = std::move(error);
  return end;
}

class ReporterTest : public testing::Test {
 protected:
  ReporterTest() { reporter.SetSoftRestartCode(42); }
  Recorder out;
  eventlog::RateLimit::Time clock{};
  eventlog::Reporter reporter{out, "1.2.3", "C:\\app\\config.yaml", [this] { return clock; }};
};

TEST_F(ReporterTest, ARunThatEndsInTheRestartLimit) {
  reporter.Started();
  reporter.Ended(ended(100, 0));
  reporter.Restarting(kr::RestartKind::Hard, {1, 2});
  reporter.Ended(ended(101, 42));
  reporter.Restarting(kr::RestartKind::Soft, {1, 2});
  reporter.Ended(ended(102, 3, "Анализ кода: ошибка"));
  reporter.Ended(ended(103, std::nullopt, "", "WaitForSingleObject: отказано"));
  reporter.RestartLimitReached({3, 2});
  reporter.Stopping();
  reporter.EmergencyStopDone("stop.cmd", "");
  reporter.Stopped(kr::StopCause::RestartLimit, std::nullopt);
  EXPECT_EQ((std::vector<Written>{
                event(Event::ServiceStarted, {"1.2.3", "C:\\app\\config.yaml"}),
                event(Event::ChildEnded, {"102", "3", "Анализ кода: ошибка"}),
                event(Event::ChildLost, {"103", "WaitForSingleObject: отказано"}),
                event(Event::RestartLimit, {"3", "2"}),
                event(Event::EmergencyStopDone, {"stop.cmd"}),
                event(Event::StoppedAfterEmergencyStop, {"6"}),
            }),
            out.all);
}

// A run korvalen ended itself for a restart gets that restart's event, not
// a failing child's as well: the kill's code is ours, not the child's.
TEST_F(ReporterTest, AnEndBroughtAboutForARestartIsNoFailingChild) {
  const kr::RestartKind kinds[] = {kr::RestartKind::Health, kr::RestartKind::Operator, kr::RestartKind::Scheduled,
                                   kr::RestartKind::Reload};
  for (const kr::RestartKind kind : kinds) {
    kr::RunEnd end = ended(7, 137, "Анализ кода: Процесс принудительно убит (SIGKILL)");
    end.endedFor = kind;
    reporter.Ended(end);
    reporter.Restarting(kind, {1, 5});
  }
  EXPECT_EQ((std::vector<Written>{event(Event::HealthRestart, {"1", "5"}), event(Event::OperatorRestart, {}),
                                  event(Event::ScheduledRestart, {})}),
            out.all);
}

// Every reload that changed something is told once, with what asked, whether
// the application restarts and the changed keys; the restart it causes adds
// no second event.
TEST_F(ReporterTest, EachReloadThatChangedSomethingIsToldWithItsKeys) {
  reporter.Reloaded("Запрос -reload", {"Изменено: restart.delay 5 → 10", "Изменено: logging.max_size 10 → 20"}, false);
  reporter.Reloaded("Команда службы PARAMCHANGE", {"Изменено: application.args [a] → [b]"}, true);
  reporter.Restarting(kr::RestartKind::Reload, {0, 5});
  EXPECT_EQ((std::vector<Written>{
                event(Event::Reload, {"Запрос -reload", "приложение работает дальше",
                                      "Изменено: restart.delay 5 → 10\nИзменено: logging.max_size 10 → 20"}),
                event(Event::Reload, {"Команда службы PARAMCHANGE", "приложение перезапускается",
                                      "Изменено: application.args [a] → [b]"}),
            }),
            out.all);
}

// Each way of stopping has its own event; a child killed by the stop is no
// failure of its own.
TEST_F(ReporterTest, StopsAndTheirCauses) {
  reporter.Stopping();
  reporter.Ended(ended(7, 1, "Анализ кода: Общая ошибка приложения"));
  reporter.Stopped(kr::StopCause::Requested, std::nullopt);
  reporter.Stopped(kr::StopCause::StopExitCode, 78);
  reporter.EmergencyStopDone("stop.cmd", "exit status 5");
  EXPECT_EQ((std::vector<Written>{
                event(Event::StoppedOnRequest, {}),
                event(Event::StoppedByExitCode, {"78"}),
                event(Event::EmergencyStopFailed, {"stop.cmd", "exit status 5"}),
            }),
            out.all);
}

TEST_F(ReporterTest, RestartsAskedForAndTheLog) {
  for (const auto kind : {kr::RestartKind::Soft, kr::RestartKind::Hard, kr::RestartKind::Health,
                          kr::RestartKind::Operator, kr::RestartKind::Reload, kr::RestartKind::Scheduled}) {
    reporter.Restarting(kind, {2, 5});
  }
  reporter.LogFailing("write korvalen.log: диск заполнен");
  reporter.LogRecovered(17, "write korvalen.log: диск заполнен");
  EXPECT_EQ((std::vector<Written>{
                event(Event::HealthRestart, {"2", "5"}),
                event(Event::OperatorRestart, {}),
                event(Event::ScheduledRestart, {}),
                event(Event::LogFailing, {"write korvalen.log: диск заполнен"}),
                event(Event::LogRecovered, {"17", "write korvalen.log: диск заполнен"}),
            }),
            out.all);
}

TEST_F(ReporterTest, StartsRefused) {
  reporter.ConfigRefused("restart.delay: ожидалось число");
  reporter.RightsRefused({"первая строка", "вторая строка"});
  reporter.RightsUnread("GetNamedSecurityInfo C:\\app: отказано");
  EXPECT_EQ((std::vector<Written>{
                event(Event::ConfigRefused, {"C:\\app\\config.yaml", "restart.delay: ожидалось число"}),
                event(Event::RightsRefused, {"первая строка\nвторая строка"}),
                event(Event::RightsUnread, {"GetNamedSecurityInfo C:\\app: отказано"}),
            }),
            out.all);
}

// A crash loop: ten ends a minute reach the log, the count of the rest
// follows once the minute is over, and what is left at the stop comes
// before the stop's own event.
TEST_F(ReporterTest, CrashLoopIsRateLimited) {
  for (int i = 0; i < 15; ++i) reporter.Ended(ended(i, 3));
  ASSERT_EQ(10u, out.all.size());
  EXPECT_EQ(event(Event::ChildEnded, {"9", "3", ""}), out.all.back());
  clock += seconds(59);
  reporter.ReportDue();
  EXPECT_EQ(10u, out.all.size());
  clock += seconds(1);
  reporter.ReportDue();
  ASSERT_EQ(11u, out.all.size());
  EXPECT_EQ(event(Event::EventsLeftOut, {"10", "5"}), out.all.back());

  for (int i = 0; i < 12; ++i) reporter.Ended(ended(100 + i, 3));
  reporter.Stopped(kr::StopCause::Requested, std::nullopt);
  ASSERT_EQ(23u, out.all.size());
  EXPECT_EQ(event(Event::EventsLeftOut, {"10", "2"}), out.all[21]);
  EXPECT_EQ(event(Event::StoppedOnRequest, {}), out.all[22]);
}

// With the timer, the count follows without another call once the minute
// is over: the clock reads the first minute for the eleven events, and the
// minute is over by the time the timer looks.
TEST(ReporterTimer, TellsTheCountWhenTheMinuteIsOver) {
  struct Waiting : platform::EventLogWriter {
    void Write(EventLevel level, std::uint32_t id, const std::vector<std::string>& inserts) override {
      std::lock_guard lock(mu);
      all.push_back({level, id, inserts});
      changed.notify_all();
    }
    bool WaitFor(std::size_t count) {
      std::unique_lock lock(mu);
      return changed.wait_for(lock, std::chrono::minutes(1), [&] { return all.size() >= count; });
    }
    std::mutex mu;
    std::condition_variable changed;
    std::vector<Written> all;
  } out;
  std::atomic<int> reads{0};
  const eventlog::RateLimit::Time t0{};
  eventlog::Reporter reporter(out, "1.2.3", "c.yaml", [&] { return reads++ < 11 ? t0 : t0 + seconds(61); });
  reporter.StartTimer();
  for (int i = 0; i < 11; ++i) reporter.Ended(ended(i, 3));
  ASSERT_TRUE(out.WaitFor(11));
  std::lock_guard lock(out.mu);
  EXPECT_EQ(event(Event::EventsLeftOut, {"10", "1"}), out.all.back());
}

// The table behind the events: Event Viewer shows the low 16 bits, so each
// code is distinct, and the severity bits match each level.
TEST(EventTable, CodesDistinctAndSeveritiesMatch) {
  std::vector<std::uint16_t> codes;
  int index = 0;
  for (const auto& info : eventlog::AllEvents()) {
    SCOPED_TRACE(info.code);
    EXPECT_EQ(index++, static_cast<int>(info.event));
    EXPECT_THAT(codes, testing::Not(testing::Contains(info.code)));
    codes.push_back(info.code);
    const std::uint32_t severity = eventlog::MessageId(info) >> 30;
    EXPECT_EQ(info.level == EventLevel::Information ? 1u : info.level == EventLevel::Warning ? 2u : 3u, severity);
    EXPECT_EQ(info.code, eventlog::MessageId(info) & 0xffff);
  }
}
}  // namespace
