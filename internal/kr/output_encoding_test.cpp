// The built program with a child that writes CP866: by default the log keeps
// its bytes, with application.output_encoding every child line is UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test/supervisor_run.h"

namespace {
const std::string kPrivetCp866 = "\\x8F\\xE0\\xA8\\xA2\\xA5\\xE2";  // "Привет", escaped for the child script
const std::vector<std::string> kChild{"out:cp866 " + kPrivetCp866 + "\\n", "err:" + kPrivetCp866 + "\\n", "exit:1"};
const std::vector<std::string> kEmergency{"out:stop " + kPrivetCp866, "exit:0"};
// Two runs, then the limit is exceeded and the emergency stop runs.
const std::string kRestart = "restart:\n  delay: -1\n  max_restarts: 1\n  window: 3600\n";

int count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

TEST(OutputEncoding, Cp866ChildLinesAreLoggedAsUtf8) {
  const auto outcome = supervisor_run::Run(supervisor_run::ChildConfig(
      kChild, "  output_encoding: cp866\n" + supervisor_run::EmergencyConfig(kEmergency), kRestart));
  for (const auto* lines : {&outcome.logLines, &outcome.lines}) {
    EXPECT_EQ(2, count(*lines, "<t> [OUT] cp866 Привет"));
    EXPECT_EQ(2, count(*lines, "<t> [ERROR] Привет"));
    EXPECT_EQ(1, count(*lines, "<t.ms> [OUT] stop Привет"));  // the emergency stop's unterminated line
  }
}

TEST(OutputEncoding, ByDefaultTheLogKeepsTheChildsBytes) {
  const auto outcome = supervisor_run::Run(supervisor_run::ChildConfig(kChild, "", kRestart));
  EXPECT_EQ(2, count(outcome.logLines, "<t> [OUT] cp866 \x8F\xE0\xA8\xA2\xA5\xE2"));
  EXPECT_EQ(2, count(outcome.logLines, "<t> [ERROR] \x8F\xE0\xA8\xA2\xA5\xE2"));
}
}  // namespace
