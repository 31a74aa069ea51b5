/*
 * Loads configurations from memory to check the keys that say how an application is stopped: their
 * defaults, conversions and error texts. Each document starts with the same application section,
 * and the stop keys are appended to it with a two-space indent. Accepted signals and some messages
 * depend on the platform, so those parts are chosen at compile time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/configs/loader.h"

namespace {
// Ends inside the application mapping, so indented lines added after it become further keys of
// that mapping.
const std::string kCommand = "application:\n  command: worker.exe\n";
const std::string kHead = "ошибка парсинга конфига: decoding failed due to the following error(s):\n\n";

// Guards configurations written without these keys: loading must succeed and leave the zero
// timeout and empty values in place.
TEST(StopKeys, LeftOutTheyChangeNothing) {
  const auto [config, err] = configs::loadConfigFromBytes(kCommand);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(0, config.Application.StopTimeout);
  EXPECT_EQ("", config.Application.StopSignal);
  EXPECT_EQ("", config.Application.StopCommand);
  EXPECT_TRUE(config.Application.StopArgs.empty());
}

// The key Stop_Timeout matches in spite of its capitals, the quoted '0x1e' is converted to 1*16 +
// 14 = 30, and one string with a comma becomes two arguments.
TEST(StopKeys, ValuesConvertLikeTheOtherKeys) {
  const std::string yaml = kCommand +
                           "  Stop_Timeout: '0x1e'\n"
                           "  stop_command: stop.sh\n"
                           "  stop_args: --now,--pid\n";
  const auto [config, err] = configs::loadConfigFromBytes(yaml);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(30, config.Application.StopTimeout);
  EXPECT_EQ("stop.sh", config.Application.StopCommand);
  EXPECT_EQ((std::vector<std::string>{"--now", "--pid"}), config.Application.StopArgs);
}

#ifndef _WIN32
TEST(StopKeys, SignalNamesAndNumbersAreAccepted) {
  // Covers names with and without SIG in mixed letter case, and plain numbers, which must also
  // come back as the text that was written.
  for (const char* name : {"TERM", "SIGTERM", "int", "SigQuit", "HUP", "USR1", "usr2", "WINCH", "3", "15"}) {
    SCOPED_TRACE(name);
    const auto [config, err] = configs::loadConfigFromBytes(kCommand + "  stop_signal: " + name + "\n");
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(name, config.Application.StopSignal);  // kept as written, for the banner
  }
}
#endif

// Every fault of the file in the one error, in field order, among the
// faults of other keys.
TEST(StopKeys, FaultsAreCollectedInFieldOrder) {
#ifdef _WIN32
  const std::string signalFault =
      "'application.stop_signal' stop signal \"TERM\" cannot be sent on Windows: a stop asks the application with "
      "Ctrl+Break, or runs stop_command";
  const std::string signal = "TERM";
#else
  // KILL is a real signal name but not in the accepted set, so this fault is about the choice of
  // signal, not its spelling.
  const std::string signalFault =
      "'application.stop_signal' unknown stop signal \"KILL\": expected INT, TERM, HUP, QUIT, USR1, USR2, WINCH "
      "(with or without SIG) or their numbers";
  const std::string signal = "KILL";
#endif
  // Plants one fault in each of five keys. stop_args is a valid list here and is refused only
  // because stop_command is absent.
  const std::string yaml = kCommand + "  args: [{a: b}]\n  stop_timeout: -5\n  stop_signal: " + signal +
                           "\n  stop_args: [x]\nrestart:\n  delay: 5s\n";
  // The faults are separated by line breaks with none after the last. Application keys come before
  // restart keys, and the platform's own signal message sits in the middle.
  EXPECT_EQ(kHead + "'application.args[0]' expected type 'string', got unconvertible type 'map'\n"
                    "'application.stop_timeout' negative timeout -5: expected 0 (kill at once) or the seconds to wait\n" +
                signalFault +
                "\n'application.stop_args' given without application.stop_command\n"
                "'restart.delay' cannot parse value as 'int64': ParseInt: parsing \"5s\": invalid syntax",
            configs::loadConfigFromBytes(yaml).err.Text());
}

// One bad key per document, so the whole error text is the heading and a single message. The
// quoted ' TERM' shows that blanks around a signal name are not trimmed, and 9 that a number
// outside the accepted set is refused like an unknown name.
TEST(StopKeys, SingleFaults) {
  const struct { std::string line; std::string want; } cases[] = {
      {"  stop_timeout: 2.5s\n",
       "'application.stop_timeout' cannot parse value as 'int64': ParseInt: parsing \"2.5s\": invalid syntax"},
      {"  stop_timeout: [1]\n", "'application.stop_timeout' expected type 'int64', got unconvertible type 'list'"},
      {"  stop_command: [a]\n", "'application.stop_command' expected type 'string', got unconvertible type 'list'"},
#ifndef _WIN32
      {"  stop_signal: 9\n",
       "'application.stop_signal' unknown stop signal \"9\": expected INT, TERM, HUP, QUIT, USR1, USR2, WINCH "
       "(with or without SIG) or their numbers"},
      {"  stop_signal: ' TERM'\n",
       "'application.stop_signal' unknown stop signal \" TERM\": expected INT, TERM, HUP, QUIT, USR1, USR2, WINCH "
       "(with or without SIG) or their numbers"},
#else
      {"  stop_signal: CTRL_BREAK\n",
       "'application.stop_signal' stop signal \"CTRL_BREAK\" cannot be sent on Windows: a stop asks the application "
       "with Ctrl+Break, or runs stop_command"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(kHead + c.want, configs::loadConfigFromBytes(kCommand + c.line).err.Text());
  }
}
}  // namespace
