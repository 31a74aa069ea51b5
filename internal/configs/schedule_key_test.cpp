/*
 * Loads small configurations from memory and checks how the restart schedule is read. Accepted
 * forms must arrive as a list of trimmed entries in their own spelling; faulty ones must give the
 * exact error text, with the position of the entry counted from 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/configs/loader.h"

namespace {
const std::string kCommand = "application:\n  command: worker.exe\n";
const std::string kHead = "ошибка парсинга конфига: decoding failed due to the following error(s):\n\n";
// Follows the quoted entry in a message, so the rows below add only the path and the entry.
const std::string kExpected = " is not a time of day: expected H:MM, HH:MM or a weekday (Mon…Sun) and the time";

TEST(ScheduleKey, Accepted) {
  using Texts = std::vector<std::string>;
  const struct {
    // Lines placed under "restart:", hence the two-space indent.
    std::string restart;
    Texts schedule;
  } cases[] = {
      {"", {}},
      {"  schedule: []\n", {}},
      {"  schedule: ['04:00', 'Sun 03:30']\n", {"04:00", "Sun 03:30"}},
      {"  schedule: '04:00, Sun 03:30'\n", {"04:00", "Sun 03:30"}},
      {"  schedule: \"4:00\"\n", {"4:00"}},
      {"  schedule: [' tue 7:05 ', 23:59]\n", {"tue 7:05", "23:59"}},
      // The same time on one weekday and on every day are two entries.
      {"  schedule: ['04:00', 'Sun 04:00']\n", {"04:00", "Sun 04:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.restart);
    // The delay keeps the restart mapping from being empty in the row that adds no lines.
    const auto [config, err] = configs::loadConfigFromBytes(kCommand + "restart:\n  delay: 5\n" + c.restart);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(c.schedule, config.Restart.Schedule);
  }
}

// Repeats are found by meaning, not spelling: "4:00" repeats "04:00", and "sun 03:30" repeats "Sun
// 3:30". The message quotes the later entry first and then the earlier one as written. An empty
// piece between two commas counts as an entry and is refused under its own index.
TEST(ScheduleKey, Faults) {
  const struct {
    std::string restart;
    std::string want;
  } cases[] = {
      {"  schedule: {at: '04:00'}\n", "'restart.schedule[0]' expected type 'string', got unconvertible type 'map'"},
      {"  schedule: ['25:00']\n", "'restart.schedule[0]' \"25:00\"" + kExpected},
      {"  schedule: ['04:00', 'Mo 3:00']\n", "'restart.schedule[1]' \"Mo 3:00\"" + kExpected},
      {"  schedule: '04:00:30'\n", "'restart.schedule[0]' \"04:00:30\"" + kExpected},
      {"  schedule: ['04:00', '4:00']\n", "'restart.schedule[1]' \"4:00\" repeats 04:00"},
      {"  schedule: ['Sun 3:30', 'sun 03:30']\n", "'restart.schedule[1]' \"sun 03:30\" repeats Sun 3:30"},
      {"  schedule: '04:00,,05:00'\n", "'restart.schedule[1]' \"\"" + kExpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.restart);
    const auto [config, err] = configs::loadConfigFromBytes(kCommand + "restart:\n" + c.restart);
    ASSERT_TRUE(err);
    EXPECT_EQ(kHead + c.want, err.Text());
  }
}
}  // namespace
