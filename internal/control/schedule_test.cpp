#include "internal/control/schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {
using namespace std::chrono;
using control::NextDue;
using control::ParseScheduleEntry;
using control::ScheduleEntry;

// A zone one hour ahead of UTC in winter and two in summer, which jumps
// forward at 01:00 UTC on 2026-03-29 (local 02:00 becomes 03:00) and back
// at 01:00 UTC on 2026-10-25 (local 03:00 becomes 02:00 again).
const sys_seconds kSpring = sys_days(2026y / March / 29) + 1h;
const sys_seconds kAutumn = sys_days(2026y / October / 25) + 1h;

seconds offsetAt(system_clock::time_point t) { return (t >= kSpring && t < kAutumn) ? 2h : 1h; }

platform::CivilTime toLocal(system_clock::time_point t) {
  const auto local = floor<seconds>(t) + offsetAt(t);
  const auto day = floor<days>(local);
  const year_month_day date(day);
  const hh_mm_ss time(local - day);
  return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()), 0};
}

// The UTC moment of a local time that exists once (away from the jumps).
system_clock::time_point local(sys_days day, hours h, minutes m, seconds s = 0s) {
  const sys_seconds naive = day + h + m + s;
  return naive - ((naive > kSpring + 2h && naive < kAutumn) ? 2h : 1h);
}

std::vector<ScheduleEntry> entries(const std::vector<std::string>& texts) {
  std::vector<ScheduleEntry> out;
  for (const auto& text : texts) {
    auto [entry, err] = ParseScheduleEntry(text);
    EXPECT_FALSE(err) << text << ": " << err.Text();
    out.push_back(entry);
  }
  return out;
}

TEST(ScheduleEntry, ReadsTheWrittenForms) {
  const struct {
    const char* text;
    std::optional<unsigned> weekday;
    int hour, minute;
    const char* kept;
  } good[] = {
      {"04:00", std::nullopt, 4, 0, "04:00"},   {"4:00", std::nullopt, 4, 0, "4:00"},
      {"23:59", std::nullopt, 23, 59, "23:59"}, {"0:05", std::nullopt, 0, 5, "0:05"},
      {"Sun 03:30", 0u, 3, 30, "Sun 03:30"},    {"mon 3:00", 1u, 3, 0, "mon 3:00"},
      {"SAT 12:15", 6u, 12, 15, "SAT 12:15"},   {" Fri  7:45 ", 5u, 7, 45, "Fri  7:45"},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    auto [entry, err] = ParseScheduleEntry(c.text);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(c.weekday, entry.weekday);
    EXPECT_EQ(c.hour, entry.hour);
    EXPECT_EQ(c.minute, entry.minute);
    EXPECT_EQ(c.kept, entry.text);
  }
  for (const char* text : {"25:00", "24:00", "04:60", "Mo 3:00", "Monday 3:00", "04:00:30", "4", "4:0", ":30", "004:00",
                           "", "Sun", "Sun03:30", "-1:00", "4:00 Sun", "+4:00"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(ParseScheduleEntry(text).err);
  }
  EXPECT_EQ("\"25:00\" is not a time of day: expected H:MM, HH:MM or a weekday (Mon…Sun) and the time",
            ParseScheduleEntry("25:00").err.Text());
}

TEST(ScheduleNextDue, FindsTheFirstTimeAfterTheGivenMoment) {
  const sys_days wednesday = 2026y / June / 10;  // summer: local is UTC+2
  const struct {
    const char* name;
    std::vector<std::string> schedule;
    system_clock::time_point after;
    system_clock::time_point due;
    const char* entry;
  } cases[] = {
      {"later today", {"04:00"}, local(wednesday, 3h, 59min), local(wednesday, 4h, 0min), "04:00"},
      {"fired just now: tomorrow", {"04:00"}, local(wednesday, 4h, 0min), local(wednesday + days(1), 4h, 0min),
       "04:00"},
      {"gone today: tomorrow", {"4:00"}, local(wednesday, 12h, 0min), local(wednesday + days(1), 4h, 0min), "4:00"},
      {"just past midnight", {"0:05"}, local(wednesday, 23h, 59min, 30s), local(wednesday + days(1), 0h, 5min), "0:05"},
      {"late today from just past midnight", {"23:59"}, local(wednesday, 0h, 0min, 30s), local(wednesday, 23h, 59min),
       "23:59"},
      {"a weekday ahead", {"Sun 03:30"}, local(wednesday, 12h, 0min), local(wednesday + days(4), 3h, 30min),
       "Sun 03:30"},
      {"the weekday itself, a week on", {"wed 12:00"}, local(wednesday, 12h, 0min), local(wednesday + days(7), 12h, 0min),
       "wed 12:00"},
      {"the earliest of several", {"Sun 03:30", "18:00", "06:00"}, local(wednesday, 12h, 0min),
       local(wednesday, 18h, 0min), "18:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto due = NextDue(entries(c.schedule), c.after, toLocal);
    ASSERT_TRUE(due.has_value());
    EXPECT_EQ(c.due, due->at);
    EXPECT_EQ(c.entry, due->entry);
  }
  EXPECT_FALSE(NextDue({}, local(wednesday, 12h, 0min), toLocal).has_value());
}

// 02:30 does not exist on the day the clock jumps forward: it is due when
// the clock passes it, at the jump; the day after it is due as usual.
TEST(ScheduleNextDue, ATimeTheClockSkipsIsDueAtTheJump) {
  const auto schedule = entries({"02:30"});
  const auto first = NextDue(schedule, kSpring - 2h, toLocal);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(system_clock::time_point(kSpring), first->at);
  const auto next = NextDue(schedule, first->at, toLocal);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(local(sys_days(2026y / March / 30), 2h, 30min), next->at);
}

// 02:30 comes twice on the day the clock goes back: due the first time; a
// search from there skips the second and goes on to the next day.
TEST(ScheduleNextDue, ATimeTheClockShowsTwiceIsDueOnce) {
  const auto schedule = entries({"02:30"});
  const auto firstTime = system_clock::time_point(kAutumn - 30min);   // local 02:30, summer time
  const auto secondTime = system_clock::time_point(kAutumn + 30min);  // local 02:30 again, winter time
  ASSERT_EQ(toLocal(firstTime).hour, toLocal(secondTime).hour);
  const auto first = NextDue(schedule, kAutumn - 3h, toLocal);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(firstTime, first->at);
  const auto next = NextDue(schedule, first->at, toLocal);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(local(sys_days(2026y / October / 26), 2h, 30min), next->at);
  // Looked for between the two, as after a start at local 02:15 winter time.
  const auto between = NextDue(schedule, kAutumn + 15min, toLocal);
  ASSERT_TRUE(between.has_value());
  EXPECT_EQ(next->at, between->at);
}
// The clock set back: a firing less than a day ahead of now is where the
// search starts, so the time it fired at is not fired again; one further
// ahead (the clock was a year fast and has been put right) is forgotten.
TEST(ScheduleNextDue, AClockSetBackFiresOnceAndForgetsAFiringFarAhead) {
  const auto schedule = entries({"04:00"});
  const sys_days day = 2026y / June / 10;
  const auto now = local(day, 3h, 0min);
  const struct {
    const char* what;
    std::optional<system_clock::time_point> lastFired;
    system_clock::time_point due;
  } cases[] = {
      {"never fired", std::nullopt, local(day, 4h, 0min)},
      {"fired in the past", local(day - days(1), 4h, 0min), local(day, 4h, 0min)},
      {"fired an hour ahead, then set back", local(day, 4h, 0min), local(day + days(1), 4h, 0min)},
      {"fired a day ahead", now + hours(24), local(day + days(1), 4h, 0min)},
      {"fired a year ahead", local(day + days(365), 4h, 0min), local(day, 4h, 0min)},
      {"fired a day and a second ahead", now + hours(24) + 1s, local(day, 4h, 0min)},
  };
  for (const auto& c : cases) {
    const auto due = NextDue(schedule, control::SearchStart(now, c.lastFired), toLocal);
    ASSERT_TRUE(due.has_value()) << c.what;
    EXPECT_EQ(c.due, due->at) << c.what;
  }
}
}  // namespace
