/*
 * Checks the exact text the log hands to its sink, using a fixed clock and a sink that records
 * every block it is given. The Printf and Println tests cover how line feeds are added or kept,
 * another makes the sink fail for one message, and the last covers the fatal line, which has no
 * prefix and goes through no sink.
 */
#include "internal/kr/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/platform/platform.h"

namespace kr {
namespace {
// The trailing 999 must leave no trace: the expected stamps read 06:18:45, neither rounded up to
// 46 nor showing a fraction.
const auto kNow = platform::FromLocal({2025, 10, 27, 6, 18, 45, 999});

struct RecordingSink : base::Writer {
  base::WriteResult Write(std::string_view block) override {
    // Recorded before the failure check, so a block the sink refuses is still in the list.
    blocks.emplace_back(block);
    if (fail) return {0, base::Error("write /dev/stdout: Broken pipe")};
    return {block.size(), {}};
  }
  std::vector<std::string> blocks;
  bool fail = false;
};

TEST(LoggerPrintf, OneDatedLineEndingInExactlyOneLineFeed) {
  const struct {
    std::string_view format;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"Команда: %s", {"app.exe"}, "2025/10/27 06:18:45 [KORVALEN] Команда: app.exe\n"},
      {"Аргументы: %v", {base::FormatList({})}, "2025/10/27 06:18:45 [KORVALEN] Аргументы: []\n"},
      {"ends in a line feed\n", {}, "2025/10/27 06:18:45 [KORVALEN] ends in a line feed\n"},
      {"two line feeds stay\n\n", {}, "2025/10/27 06:18:45 [KORVALEN] two line feeds stay\n\n"},
      // An error text with line breaks goes out unchanged: only its first
      // line carries the header.
      {"ОШИБКА: %v", {"first\r\nsecond"}, "2025/10/27 06:18:45 [KORVALEN] ОШИБКА: first\r\nsecond\n"},
      {"", {}, "2025/10/27 06:18:45 [KORVALEN] \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    RecordingSink sink;
    Logger logger(sink, [] { return kNow; });
    // An initializer_list cannot be filled from a vector of run-time length, so a case has no
    // argument or one, and only args[0] is passed on.
    if (c.args.empty()) {
      logger.Printf(c.format, {});
    } else {
      logger.Printf(c.format, {c.args[0]});
    }
    // Comparing the whole list also proves that the message came in a single write.
    EXPECT_EQ(std::vector<std::string>{c.want}, sink.blocks);
  }
}

TEST(LoggerPrintln, TextAndOneLineFeedAlways) {
  RecordingSink sink;
  Logger logger(sink, [] { return platform::FromLocal({2026, 1, 2, 3, 4, 5, 0}); });
  logger.Println("=== Model запущен ===");
  // The plain style adds its line feed whatever the text ends with.
  logger.Println("already ended\n");
  EXPECT_EQ((std::vector<std::string>{"2026/01/02 03:04:05 [KORVALEN] === Model запущен ===\n",
                                      "2026/01/02 03:04:05 [KORVALEN] already ended\n\n"}),
            sink.blocks);
}

TEST(Logger, SinkFailureIsDroppedAndTheNextMessageStillGoesOut) {
  RecordingSink sink;
  sink.fail = true;
  Logger logger(sink, [] { return kNow; });
  logger.Println("lost");
  sink.fail = false;
  logger.Println("kept");
  // The first line is listed because the sink records what it refuses; the second shows that the
  // error did not stop the log.
  EXPECT_EQ((std::vector<std::string>{"2025/10/27 06:18:45 [KORVALEN] lost\n",
                                      "2025/10/27 06:18:45 [KORVALEN] kept\n"}),
            sink.blocks);
}

TEST(FatalLine, HeaderWithoutPrefixAndOneLineFeed) {
  EXPECT_EQ("2025/10/27 06:18:45 Не удалось загрузить конфигурацию: нет файла\n",
            FatalLine("Не удалось загрузить конфигурацию: нет файла", kNow));
  EXPECT_EQ("2025/10/27 06:18:45 ends\n", FatalLine("ends\n", kNow));
  // An empty message keeps the space after the time, and the line feed follows it.
  EXPECT_EQ("2025/10/27 06:18:45 \n", FatalLine("", kNow));
  // Without a moment it takes the present one.
  EXPECT_TRUE(std::regex_match(FatalLine("boom"),
                               std::regex("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} boom\n")));
}
}  // namespace
}  // namespace kr
