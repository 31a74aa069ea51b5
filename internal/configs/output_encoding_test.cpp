/*
 * Loads small YAML documents from memory and checks how the application's output encoding is read,
 * defaulted and refused. Each document is kCommand plus a few lines, passed to
 * loadConfigFromBytes, which returns the configuration together with an error. Accepted values are
 * compared in the configuration, faults by the complete error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/configs/loader.h"

namespace {
// Ends inside the application section, so a line indented by two spaces that is appended to it
// becomes another key of that section.
const std::string kCommand = "application:\n  command: worker.exe\n";

TEST(OutputEncoding, ValuesAreKeptAsWrittenAndUtf8IsTheDefault) {
  // A missing key, a key without a value and an empty string all give utf-8. The key matches in
  // any letter case, while the value keeps its own: CP866 is not lowered.
  const struct { std::string line; std::string want; } cases[] = {
      {"", "utf-8"},
      {"  output_encoding:\n", "utf-8"},
      {"  output_encoding: ''\n", "utf-8"},
      {"  output_encoding: CP866\n", "CP866"},
      {"  output_encoding: cp1251\n", "cp1251"},
      {"  Output_Encoding: koi8-r\n", "koi8-r"},
      {"  output_encoding: 866\n", "866"},  // a number becomes its text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto [config, err] = configs::loadConfigFromBytes(kCommand + c.line);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(c.want, config.Application.OutputEncoding);
  }
}

TEST(OutputEncoding, FaultsReadLikeEveryOtherKey) {
  const std::string head = "ошибка парсинга конфига: decoding failed due to the following error(s):\n\n";
  // The oem row is built only outside Windows, because the message it expects belongs to systems
  // without that encoding.
  const struct { std::string line; std::string want; } cases[] = {
      {"  output_encoding: latin-1\n",
       head + "'application.output_encoding' unknown output encoding \"latin-1\": expected utf-8, oem, "
              "ansi, cp866, cp1251, koi8-r or a code page number"},
      {"  output_encoding: [cp866]\n",
       head + "'application.output_encoding' expected type 'string', got unconvertible type 'list'"},
#ifndef _WIN32
      {"  output_encoding: oem\n", head + "'application.output_encoding' output encoding \"oem\" exists only on Windows"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.want, configs::loadConfigFromBytes(kCommand + c.line).err.Text());
  }
}

// The fault takes its place in field order, after the application keys
// before it and before those of later sections.
TEST(OutputEncoding, FaultInFieldOrder) {
  // Three faults share one heading, one per line, with no line break after the last.
  EXPECT_EQ("ошибка парсинга конфига: decoding failed due to the following error(s):\n\n"
            "'application.args[0]' expected type 'string', got unconvertible type 'map'\n"
            "'application.output_encoding' unknown output encoding \"x\": expected utf-8, oem, ansi, "
            "cp866, cp1251, koi8-r or a code page number\n"
            "'restart.delay' cannot parse value as 'int64': ParseInt: parsing \"5s\": invalid syntax",
            configs::loadConfigFromBytes(kCommand + "  args: [{a: b}]\n  output_encoding: x\n"
                                                    "restart:\n  delay: 5s\n").err.Text());
}
}  // namespace
