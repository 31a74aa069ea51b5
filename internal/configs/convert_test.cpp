/*
 * Checks how parsed YAML values turn into the typed fields of the configuration record, and which
 * fault texts come out when they cannot. The tests share one path: a small document goes through
 * reading, key folding, regrouping and decoding, and the resulting record and faults are compared
 * with a table row. The first tests take one kind of field each: text, integer, boolean and list.
 * The later ones cover the wording and order of faults, then how differently spelled or dotted
 * keys meet in the same field. The tests share no state, since each row decodes its own document
 * into a fresh record.
 */
#include "internal/configs/convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "internal/configs/tree.h"
#include "internal/configs/yaml_reader.h"

namespace {
using Strings = std::vector<std::string>;

// Parses a document and maps it onto a record, without validation or
// defaults, so each conversion shows as it is.
struct Decoded {
  configs::Config config;
  // Kept in the order decodeConfig returned them. The tests compare the whole list, so an extra,
  // missing or swapped fault fails a row.
  Strings faults;
};

Decoded decode(const std::string& yaml) {
  auto [document, err] = configs::readDocument(yaml);
  // A parse error marks the test as failed but does not stop it; the steps below still run on
  // whatever document came back.
  EXPECT_FALSE(err) << err.Text();
  // Whatever lowerKeys reports here is dropped and cannot reach the faults, so a row with both
  // "command" and "Command" expects the value b and an empty fault list.
  Strings repeated;
  // Changes the document in place, so it has to run before regroup: "Application.Command" and a
  // nested "command" then meet under one path.
  configs::lowerKeys(document, repeated);
  Decoded out;
  // The null pointer means no environment was taken out beforehand; these tests do not look at
  // that field.
  out.faults = configs::decodeConfig(configs::regroup(document), nullptr, out.config);
  return out;
}
}  // namespace

// Text is made from the parsed value, not from the characters in the file: 0x1F gives "31", 010 is
// read as octal and gives "8", and 2.50 loses its last zero. Quotes or a !!str tag keep the
// characters as written, so "010" stays "010". Booleans become "1" or "0", while yes and off are
// plain text here. Null, nothing and an empty map all give empty text.
TEST(DecodeConfig, TextField) {
  const struct {
    std::string value;
    std::string want;
  } cases[] = {
      {"worker.exe", "worker.exe"},
      {"C:\\worker\\worker.exe", "C:\\worker\\worker.exe"},
      {"'C:\\work dir\\'", "C:\\work dir\\"},
      {"\"two  blanks \"", "two  blanks "},
      {"123", "123"},
      {"-7", "-7"},
      {"0x1F", "31"},
      {"010", "8"},
      {"\"010\"", "010"},
      {"1_000", "1000"},
      {"18446744073709551615", "18446744073709551615"},
      {"2.50", "2.5"},
      {"1e3", "1000"},
      {"-0.5", "-0.5"},
      {"1.0e-5", "0.00001"},
      {".inf", "+Inf"},
      {"-.inf", "-Inf"},
      {".nan", "NaN"},
      {"true", "1"},
      {"False", "0"},
      {"yes", "yes"},
      {"off", "off"},
      {"\"2024-01-02\"", "2024-01-02"},
      {"~", ""},
      {"", ""},
      {"{}", ""},
      {"!!str 123", "123"},
      {"|\n    line one\n    line two", "line one\nline two\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The newline added here also ends the last line of the block scalar row, which is why its
    // expected text ends in "\n". Continuation lines in a value need more than the two spaces of
    // the key.
    const auto d = decode("application:\n  command: " + c.value + "\n");
    EXPECT_EQ(Strings{}, d.faults);
    EXPECT_EQ(c.want, d.config.Application.Command);
  }
}

// Unquoted numbers arrive as numbers and lose their fraction towards zero, so -2.9 gives -2 and
// not -3. Quoted text is parsed as an integer with an optional base prefix: '-0b101' is -(4 + 1) =
// -5, and "017" is octal, 8 + 7 = 15. The last rows pin both ends of the 64-bit range, which must
// pass without a fault.
TEST(DecodeConfig, IntegerField) {
  const struct {
    std::string value;
    std::int64_t want;
  } cases[] = {
      {"7", 7},
      {"-1", -1},
      {"\"7\"", 7},
      {"\"0x10\"", 16},
      {"\"0X10\"", 16},
      {"'-0b101'", -5},
      {"\"0o17\"", 15},
      {"\"017\"", 15},
      {"\"1_000\"", 1000},
      {"0x10", 16},
      {"2.9", 2},
      {"-2.9", -2},
      {"1e3", 1000},
      {"true", 1},
      {"false", 0},
      {"\"\"", 0},
      {"~", 0},
      {"{}", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"\"-9223372036854775808\"", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto d = decode("restart:\n  delay: " + c.value + "\n");
    EXPECT_EQ(Strings{}, d.faults);
    EXPECT_EQ(c.want, d.config.Restart.Delay);
  }
}

// A number is true when it is not zero, so 0.5 and -1 are true and 0.0 is false. The row above the
// signed 64-bit range is still true, though the same number is a fault in an integer field. Text
// must be one of a few spellings such as t, F or "True"; empty text counts as false.
TEST(DecodeConfig, BooleanField) {
  const struct {
    std::string value;
    bool want;
  } cases[] = {
      {"true", true},   {"TRUE", true},    {"false", false}, {"1", true},       {"0", false},
      {"2", true},      {"-1", true},      {"0.0", false},   {"0.5", true},     {"t", true},
      {"T", true},      {"\"True\"", true}, {"\"1\"", true},  {"f", false},      {"F", false},
      {"\"False\"", false}, {"\"0\"", false}, {"\"\"", false}, {"~", false},   {"{}", false},
      {"18446744073709551615", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto d = decode("logging:\n  compress: " + c.value + "\n");
    EXPECT_EQ(Strings{}, d.faults);
    EXPECT_EQ(c.want, d.config.Logging.Compress);
  }
}

// The one boolean whose unset value is true: leaving it out, null or an
// empty text keep the whole tree owned; any other value converts as usual.
TEST(DecodeConfig, KillProcessTreeDefaultsToTrue) {
  const struct {
    std::string application;
    // Compared only for rows without faults; in the two faulty rows it has no effect.
    bool want;
    Strings faults;
  } cases[] = {
      {"", true, {}},
      {"  kill_process_tree: ~\n", true, {}},
      {"  kill_process_tree: \"\"\n", true, {}},
      {"  kill_process_tree: false\n", false, {}},
      {"  KILL_PROCESS_TREE: 0\n", false, {}},
      {"  kill_process_tree: true\n", true, {}},
      {"  kill_process_tree: nope\n", true,
       {"'application.kill_process_tree' cannot parse value as 'bool': ParseBool: parsing \"nope\": invalid syntax"}},
      {"  kill_process_tree: [true]\n", true,
       {"'application.kill_process_tree' expected type 'bool', got unconvertible type 'list'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.application);
    // Each row brings its own two-space indent and line end, so it continues the application
    // mapping. The empty row leaves the key out altogether.
    const auto d = decode("application:\n  command: x\n" + c.application);
    EXPECT_EQ(c.faults, d.faults);
    if (c.faults.empty()) {
      EXPECT_EQ(c.want, d.config.Application.KillProcessTree);
    }
  }
}

// Text is split at every comma and the parts are not trimmed: "a, b" gives "a" and " b", and "a,"
// gives "a" and an empty element. Empty text gives no elements at all. Elements of a real sequence
// are not split, so 'two, three' stays whole, and a null among them keeps its place as empty text.
// A single number or boolean becomes a list of one.
TEST(DecodeConfig, ListField) {
  const struct {
    std::string value;
    Strings want;
  } cases[] = {
      {"[--verbose, --threads, 4]", {"--verbose", "--threads", "4"}},
      {"a,b", {"a", "b"}},
      {"\"a, b\"", {"a", " b"}},
      {"a,", {"a", ""}},
      {"\",\"", {"", ""}},
      {"\"a b\"", {"a b"}},
      {"\"\"", {}},
      {"[x, ~, 1]", {"x", "", "1"}},
      {"[x, {}, true, 2.50]", {"x", "", "1", "2.5"}},
      {"\n    - one\n    - 'two, three'", {"one", "two, three"}},
      {"5", {"5"}},
      {"true", {"1"}},
      {"2.50", {"2.5"}},
      {"[]", {}},
      {"{}", {}},
      {"~", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Both list fields get the same value in one document, so a change to the conversion of just
    // one of them shows up.
    const auto d = decode("application:\n  args: " + c.value + "\n  emergency_stop_args: " + c.value + "\n");
    EXPECT_EQ(Strings{}, d.faults);
    EXPECT_EQ(c.want, d.config.Application.Args);
    EXPECT_EQ(c.want, d.config.Application.EmergencyStopArgs);
  }
}

// Two kinds of fault are told apart. A value of the wrong shape is "unconvertible", while text or
// a number that does not fit is a parse fault, either "invalid syntax" or "value out of range":
// 9223372036854775808 is one past the largest int64. A non-empty map given for a list is taken as
// its single element, so the fault names args[0]. An unquoted date is a timestamp and is refused,
// unlike the quoted one in the text test.
TEST(DecodeConfig, FaultEntries) {
  const struct {
    std::string yaml;
    Strings want;
  } cases[] = {
      {"application:\n  command: [a]\n",
       {"'application.command' expected type 'string', got unconvertible type 'list'"}},
      {"application:\n  working_directory: {a: 1}\n",
       {"'application.working_directory' expected type 'string', got unconvertible type 'map'"}},
      {"application:\n  emergency_stop_command: 2024-01-02\n",
       {"'application.emergency_stop_command' expected type 'string', got unconvertible type 'timestamp'"}},
      {"application:\n  args: {a: 1}\n",
       {"'application.args[0]' expected type 'string', got unconvertible type 'map'"}},
      {"application:\n  args: 2024-01-02\n",
       {"'application.args[0]' expected type 'string', got unconvertible type 'timestamp'"}},
      {"application:\n  emergency_stop_args: [a, [b], {c: 1}, 2024-01-02]\n",
       {"'application.emergency_stop_args[1]' expected type 'string', got unconvertible type 'list'",
        "'application.emergency_stop_args[2]' expected type 'string', got unconvertible type 'map'",
        "'application.emergency_stop_args[3]' expected type 'string', got unconvertible type 'timestamp'"}},
      {"restart:\n  delay: 5s\n",
       {"'restart.delay' cannot parse value as 'int64': ParseInt: parsing \"5s\": invalid syntax"}},
      {"restart:\n  window: \" 5\"\n",
       {"'restart.window' cannot parse value as 'int64': ParseInt: parsing \" 5\": invalid syntax"}},
      {"restart:\n  max_restarts: \"2.9\"\n",
       {"'restart.max_restarts' cannot parse value as 'int64': ParseInt: parsing \"2.9\": invalid syntax"}},
      {"restart:\n  soft_restart_code: \"9223372036854775808\"\n",
       {"'restart.soft_restart_code' cannot parse value as 'int64': ParseInt: parsing "
        "\"9223372036854775808\": value out of range"}},
      {"logging:\n  max_size: 18446744073709551615\n",
       {"'logging.max_size' cannot parse value as 'int64': ParseInt: parsing \"18446744073709551615\": "
        "value out of range"}},
      {"logging:\n  max_backups: 1e30\n",
       {"'logging.max_backups' cannot parse value as 'int64': ParseInt: parsing \"1e30\": value out of range"}},
      {"logging:\n  max_age: -.inf\n",
       {"'logging.max_age' cannot parse value as 'int64': ParseInt: parsing \"-.inf\": value out of range"}},
      {"logging:\n  max_age: .nan\n",
       {"'logging.max_age' cannot parse value as 'int64': ParseInt: parsing \".nan\": invalid syntax"}},
      {"restart:\n  delay: [1]\n", {"'restart.delay' expected type 'int64', got unconvertible type 'list'"}},
      {"restart:\n  delay: {a: 1}\n", {"'restart.delay' expected type 'int64', got unconvertible type 'map'"}},
      {"restart:\n  delay: 2024-01-02\n",
       {"'restart.delay' expected type 'int64', got unconvertible type 'timestamp'"}},
      {"logging:\n  compress: yes\n",
       {"'logging.compress' cannot parse value as 'bool': ParseBool: parsing \"yes\": invalid syntax"}},
      {"logging:\n  compress: on\n",
       {"'logging.compress' cannot parse value as 'bool': ParseBool: parsing \"on\": invalid syntax"}},
      {"logging:\n  compress: [true]\n",
       {"'logging.compress' expected type 'bool', got unconvertible type 'list'"}},
      {"application: worker.exe\n", {"'application' expected a map or struct, got \"string\""}},
      {"restart: 5\n", {"'restart' expected a map or struct, got \"int64\""}},
      {"logging: [a]\n", {"'logging' expected a map or struct, got \"list\""}},
      {"logging: true\n", {"'logging' expected a map or struct, got \"bool\""}},
      // Faults come in the record's order, whatever the file's order.
      {"logging:\n  compress: no\nrestart:\n  delay: x\napplication:\n  command: [a]\n",
       {"'application.command' expected type 'string', got unconvertible type 'list'",
        "'restart.delay' cannot parse value as 'int64': ParseInt: parsing \"x\": invalid syntax",
        "'logging.compress' cannot parse value as 'bool': ParseBool: parsing \"no\": invalid syntax"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    // Only the faults are compared, because the record has no defined meaning once there is one.
    EXPECT_EQ(c.want, decode(c.yaml).faults);
  }
}

// A dotted top-level key beats the nested one in either order, unless it is null. Of two nested
// spellings that fold to the same key, the later one wins. A dotted key inside a section opens a
// mapping too: "command.x: 1" makes command the map {x: 1}, which displaces the plain "nested" and
// then fails as text. The misspelled "dealy" is ignored, so the delay stays 0.
TEST(DecodeConfig, KeysFoldAndFlatten) {
  const struct {
    std::string yaml;
    std::string wantCommand;
    std::int64_t wantDelay;
    Strings wantFaults;
  } cases[] = {
      {"APPLICATION:\n  Command: a\nRestart:\n  DELAY: 3\n", "a", 3, {}},
      {"application.command: dotted\nrestart.delay: 4\n", "dotted", 4, {}},
      {"application.command: dotted\napplication:\n  command: nested\n", "dotted", 0, {}},
      {"application:\n  command: nested\napplication.command: dotted\n", "dotted", 0, {}},
      {"Application.Command: dotted\napplication:\n  command: nested\n", "dotted", 0, {}},
      // A null never overrides: it is the same as leaving the key out.
      {"application.command: ~\napplication:\n  command: nested\n", "nested", 0, {}},
      {"application:\n  command: a\nrestart:\n  dealy: 9\n", "a", 0, {}},
      // A scalar where a longer path continues is that path's mapping.
      {"application: 5\napplication.command: a\n", "a", 0, {}},
      {"application:\n  command: a\n  Command: b\n", "b", 0, {}},
      {"application:\n  command.x: 1\n  command: nested\nrestart:\n  delay.y: 2\n", "", 0,
       {"'application.command' expected type 'string', got unconvertible type 'map'",
        "'restart.delay' expected type 'int64', got unconvertible type 'map'"}},
      {"application:\n  - command: a\n", "", 0, {"'application' expected a map or struct, got \"list\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const auto d = decode(c.yaml);
    EXPECT_EQ(c.wantFaults, d.faults);
    // Checked for faulty rows as well, so a field that could not be converted is expected to stay
    // empty or zero here.
    EXPECT_EQ(c.wantCommand, d.config.Application.Command);
    EXPECT_EQ(c.wantDelay, d.config.Restart.Delay);
  }
}
