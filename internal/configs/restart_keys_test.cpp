/*
 * Checks the restart section's max_delay and stop_exit_codes: their defaults, accepted forms,
 * single faults and place among other faults. Documents are assembled from kCommand and a restart
 * section and loaded from memory. The limits on exit codes depend on the platform, so some rows
 * and expected texts are chosen by _WIN32.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/configs/loader.h"

namespace {
// The application section comes first in each document here, and the text ends with a line break
// so that "restart:" can follow as a new section.
const std::string kCommand = "application:\n  command: worker.exe\n";
const std::string kHead = "ошибка парсинга конфига: decoding failed due to the following error(s):\n\n";

TEST(RestartKeys, LeftOutTheyChangeNothing) {
  const auto [config, err] = configs::loadConfigFromBytes(kCommand);
  ASSERT_FALSE(err) << err.Text();
  // Zero stands for a fixed delay, as the message for a negative value says, so leaving the key
  // out does not make delays grow.
  EXPECT_EQ(0, config.Restart.MaxDelay);
  EXPECT_TRUE(config.Restart.StopExitCodes.empty());
}

TEST(RestartKeys, Accepted) {
  using Codes = std::vector<std::int64_t>;
  // Numbers may be quoted and written in other bases: '0x3c' is 3*16+12 = 60, and 0b11 is 3.
  // max_delay may equal delay, and 0 is accepted although it is below the default delay of 5. Code
  // 10 is allowed once soft_restart_code is moved to 42. On Windows negative codes are stored as
  // their unsigned 32-bit value, so -1 becomes 4294967295, and the duplicate this creates is kept.
  const struct {
    std::string restart;
    std::int64_t maxDelay;
    Codes codes;
  } cases[] = {
      {"  max_delay: 300\n", 300, {}},
      {"  max_delay: '0x3c'\n", 60, {}},
      {"  delay: 7\n  max_delay: 7\n", 7, {}},
      {"  max_delay: 5\n", 5, {}},  // the default delay is 5
      {"  max_delay: 0\n", 0, {}},
      {"  stop_exit_codes: [0, 78, '0x4d', 0b11]\n", 0, {0, 78, 77, 3}},
      {"  stop_exit_codes: []\n", 0, {}},
      {"  soft_restart_code: 42\n  stop_exit_codes: [10]\n", 0, {10}},
#ifdef _WIN32
      {"  stop_exit_codes: [-1, 4294967295, 0xC0000005, -2147483648]\n", 0,
       {4294967295, 4294967295, 3221225477, 2147483648}},
#else
      {"  stop_exit_codes: [255, 143]\n", 0, {255, 143}},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.restart);
    const auto [config, err] = configs::loadConfigFromBytes(kCommand + "restart:\n" + c.restart);
    // Stops at the first refused row, since comparing the values of a configuration that failed to
    // load would only add noise.
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(c.maxDelay, config.Restart.MaxDelay);
    EXPECT_EQ(c.codes, config.Restart.StopExitCodes);
  }
}

TEST(RestartKeys, SingleFaults) {
#ifdef _WIN32
  // The range as the message words it; tooBig is the first number above its upper end and has to
  // move with it.
  const std::string range = "-2147483648 to 4294967295";
  const std::string tooBig = "4294967296";
#else
  const std::string range = "0 to 255";
  const std::string tooBig = "256";
#endif
  // A single number or the string '3,4' is not turned into a list. Inside a list each bad entry
  // gets its own line with its index, counted from 0. Row [3, 10] fails without naming
  // soft_restart_code because 10 is its default; the next row sets it to 3 and clashes there
  // instead.
  const struct { std::string restart; std::string want; } cases[] = {
      {"  max_delay: 5m\n", "'restart.max_delay' cannot parse value as 'int64': ParseInt: parsing \"5m\": invalid syntax"},
      {"  max_delay: -1\n",
       "'restart.max_delay' negative delay -1: expected 0 (a fixed delay) or the most seconds to wait"},
      {"  max_delay: 4\n", "'restart.max_delay' 4 is below restart.delay 5"},
      {"  delay: 30\n  max_delay: 20\n", "'restart.max_delay' 20 is below restart.delay 30"},
      {"  stop_exit_codes: 3\n", "'restart.stop_exit_codes' expected type '[]int64', got unconvertible type 'int64'"},
      {"  stop_exit_codes: '3,4'\n",
       "'restart.stop_exit_codes' expected type '[]int64', got unconvertible type 'string'"},
      {"  stop_exit_codes: [1, x]\n",
       "'restart.stop_exit_codes[1]' cannot parse value as 'int64': ParseInt: parsing \"x\": invalid syntax"},
      {"  stop_exit_codes: [true, 2.5, ~, [1]]\n",
       "'restart.stop_exit_codes[0]' expected type 'int64', got unconvertible type 'bool'\n"
       "'restart.stop_exit_codes[1]' expected type 'int64', got unconvertible type 'float64'\n"
       "'restart.stop_exit_codes[2]' expected type 'int64', got unconvertible type 'null'\n"
       "'restart.stop_exit_codes[3]' expected type 'int64', got unconvertible type 'list'"},
      {"  stop_exit_codes: [" + tooBig + "]\n",
       "'restart.stop_exit_codes[0]' exit code " + tooBig + " out of range " + range},
      {"  stop_exit_codes: [3, 10]\n",
       "'restart.stop_exit_codes[1]' 10 is restart.soft_restart_code: the code cannot both restart and stop"},
      {"  soft_restart_code: 3\n  stop_exit_codes: [3]\n",
       "'restart.stop_exit_codes[0]' 3 is restart.soft_restart_code: the code cannot both restart and stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.restart);
    EXPECT_EQ(kHead + c.want, configs::loadConfigFromBytes(kCommand + "restart:\n" + c.restart).err.Text());
  }
}

// New faults join the others in the one error.
TEST(RestartKeys, FaultsAreCollectedWithTheOthers) {
  // Five faults over three sections. The value -2 is also below the default delay, yet only the
  // negative-delay message is expected for it.
  const std::string yaml = kCommand + "  args: [{a: b}]\nrestart:\n  max_restarts: x\n  max_delay: -2\n"
                                      "  stop_exit_codes: [y]\nlogging:\n  max_size: z\n";
  // The lines follow the order of sections and fields, so a new key's faults have to be reported
  // at its own place and not appended at the end.
  EXPECT_EQ(kHead + "'application.args[0]' expected type 'string', got unconvertible type 'map'\n"
                    "'restart.max_restarts' cannot parse value as 'int64': ParseInt: parsing \"x\": invalid syntax\n"
                    "'restart.max_delay' negative delay -2: expected 0 (a fixed delay) or the most seconds to wait\n"
                    "'restart.stop_exit_codes[0]' cannot parse value as 'int64': ParseInt: parsing \"y\": invalid "
                    "syntax\n"
                    "'logging.max_size' cannot parse value as 'int64': ParseInt: parsing \"z\": invalid syntax",
            configs::loadConfigFromBytes(yaml).err.Text());
}
}  // namespace
