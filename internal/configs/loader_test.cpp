/*
 * Feeds YAML held in strings to configs::loadConfigFromBytes and checks the record, the error text
 * or the warnings that come back. Cases about values go through loaded(), which expects no error
 * and copies the config into a Flat, compared whole with kDefaults or with a record written out in
 * the test. loadError() gives just the text of a failure. Warnings and the environment have no
 * place in Flat, so tests on them call the loader directly. Messages are compared in full, so a
 * change of wording, line order or escaping in the loader shows up here.
 */
#include "internal/configs/loader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {
using Strings = std::vector<std::string>;

// Every field of the record, for whole-record comparisons.
struct Flat {
  // The order of the fields matters: flat(), kDefaults and the expected records fill them by
  // position. The seven numbers share one type, so two of them swapped would still compile and
  // compare the wrong settings.
  std::string command;
  Strings args;
  std::string workingDirectory, emergencyStopCommand;
  Strings emergencyStopArgs;
  std::int64_t delay, maxRestarts, window, softRestartCode, maxSize, maxBackups, maxAge;
  bool compress;
  // A field added to the struct joins this comparison by itself, but flat(), PrintTo() and the
  // positional records must be extended by hand.
  bool operator==(const Flat&) const = default;
};

Flat flat(const configs::Config& c) {
  return {c.Application.Command, c.Application.Args, c.Application.WorkingDirectory,
          c.Application.EmergencyStopCommand, c.Application.EmergencyStopArgs, c.Restart.Delay,
          c.Restart.MaxRestarts, c.Restart.Window, c.Restart.SoftRestartCode, c.Logging.MaxSize,
          c.Logging.MaxBackups, c.Logging.MaxAge, c.Logging.Compress};
}

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Flat;
// without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Flat& f, std::ostream* os) {
  *os << f.command << " " << testing::PrintToString(f.args) << " " << f.workingDirectory << " "
      << f.emergencyStopCommand << " " << testing::PrintToString(f.emergencyStopArgs) << " " << f.delay << " "
      << f.maxRestarts << " " << f.window << " " << f.softRestartCode << " " << f.maxSize << " " << f.maxBackups
      << " " << f.maxAge << " " << f.compress;
}

Flat loaded(const std::string& yaml) {
  const auto [config, err] = configs::loadConfigFromBytes(yaml);
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  // After an error the failure is recorded and whatever config came back is still flattened.
  EXPECT_FALSE(err) << err.Text();
  return flat(config);
}

// A load without an error gives an empty text, so a case that waits for a message fails if the
// loader accepts the input.
std::string loadError(const std::string& yaml) { return configs::loadConfigFromBytes(yaml).err.Text(); }

// By position: delay 5, max restarts 10, window 60 and soft restart code 10, then max size 4, max
// backups 5, max age 30 and compression off. The command is no default; tests that compare with
// this record must supply worker.exe themselves.
const Flat kDefaults{"worker.exe", {}, "", "", {}, 5, 10, 60, 10, 4, 5, 30, false};
}  // namespace

TEST(LoadConfigFromBytes, MinimalFileTakesEveryDefault) {
  EXPECT_EQ(kDefaults, loaded("application:\n  command: worker.exe\n"));
}

TEST(LoadConfigFromBytes, FullerFile) {
  const std::string yaml =
      "application:\n"
      "  command: C:\\worker\\worker.exe\n"
      "  args: [--verbose, --threads, 4]\n"
      "  working_directory: C:\\worker\n"
      "  emergency_stop_command: C:\\worker\\cleanup.exe\n"
      "restart:\n"
      "  delay: 3\n"
      "  max_restarts: 5\n"
      "  window: 120\n"
      "  soft_restart_code: 42\n"
      "logging:\n"
      "  max_size: 16\n"
      "  compress: true\n";
  // The YAML leaves out max_backups and max_age, so 5 and 30 here are the defaults standing beside
  // given values of the same section. The unquoted 4 in args is a YAML number and has to arrive as
  // the string "4".
  const Flat want{"C:\\worker\\worker.exe", {"--verbose", "--threads", "4"}, "C:\\worker",
                  "C:\\worker\\cleanup.exe", {}, 3, 5, 120, 42, 16, 5, 30, true};
  EXPECT_EQ(want, loaded(yaml));
}

TEST(LoadConfigFromBytes, ZeroMeansDefaultAndNegativesPass) {
  const std::string command = "application:\n  command: worker.exe\n";
  // Each number differs from the others, so a key stored in the wrong field would be noticed.
  Flat negatives{"worker.exe", {}, "", "", {}, -1, -2, -3, -4, -5, -6, -7, false};
  // A written zero can't be told from a key left out: "delay: 0" ends as 5, not as no delay.
  EXPECT_EQ(kDefaults, loaded(command + "restart:\n  delay: 0\n  max_restarts: 0\n  window: 0\n"
                                        "  soft_restart_code: 0\nlogging:\n  max_size: 0\n  max_backups: 0\n"
                                        "  max_age: 0\n  compress: false\n"));
  // Three more ways to reach zero: no value, an empty string, and 0.4, which loses its fraction.
  // All of them then turn into the default, so max_restarts ends as 10.
  EXPECT_EQ(kDefaults, loaded(command + "restart:\n  delay:\n  window: ''\n  max_restarts: 0.4\nlogging:\n"));
  // A section with no value and one with an empty mapping both count as a section left out.
  EXPECT_EQ(kDefaults, loaded(command + "restart:\nlogging: {}\n"));
  // Negative values are kept as given and not replaced by defaults. The fraction is cut toward
  // zero, so -6.9 becomes -6 and not -7; a quoted "-4" and the hexadecimal -0x7 are read as
  // numbers too.
  EXPECT_EQ(negatives, loaded(command + "restart:\n  delay: -1\n  max_restarts: -2\n  window: -3\n"
                                        "  soft_restart_code: \"-4\"\nlogging:\n  max_size: -5\n  max_backups: -6.9\n"
                                        "  max_age: -0x7\n"));
  // Quoted text is converted to a number as well, base prefix included, so "0x10" is 16.
  EXPECT_EQ(7, loaded(command + "restart:\n  delay: \"7\"\n").delay);
  EXPECT_EQ(16, loaded(command + "restart:\n  delay: \"0x10\"\n").delay);
  EXPECT_EQ(2, loaded(command + "restart:\n  delay: 2.9\n").delay);
  // A boolean given for a number counts as 1 when true.
  EXPECT_EQ(1, loaded(command + "restart:\n  delay: true\n").delay);
}

TEST(LoadConfigFromBytes, MissingCommand) {
  // The ways to end up without a command: an empty text, just a comment, a null document, a
  // section lacking the key, a null or empty value, an empty section, and a misspelled key under a
  // section name whose letter case doesn't matter.
  for (const char* yaml : {"", "# nothing here\n", "~\n", "application:\n  args: [a]\n", "application:\n  command:\n",
                           "application:\n  command: ''\n", "application: {}\n", "Application:\n  comand: x\n"}) {
    SCOPED_TRACE(yaml);
    EXPECT_EQ("application.command не указан в конфигурации", loadError(yaml));
  }
}

// The first four cases fail while the YAML is read, the last two while its values are converted,
// and the two stages have different opening words. A key repeated in the same spelling is an error
// that names both places; the repeats that differ in letter case, tested further down, give a
// warning instead.
TEST(LoadConfigFromBytes, ErrorTexts) {
  const struct {
    std::string yaml;
    std::string want;
  } cases[] = {
      {"application:\n  command: a\n  bad: x: y\n",
       "ошибка чтения конфига: While parsing config: yaml: line 3: illegal map value"},
      {"a: \xFF\n", "ошибка чтения конфига: While parsing config: yaml: line 1: invalid UTF-8 byte sequence"},
      {"- worker.exe\n",
       "ошибка чтения конфига: While parsing config: yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into map[string]any"},
      {"application:\n  command: a\n  command: b\n  args: [x]\n  args: [y]\n",
       "ошибка чтения конфига: While parsing config: yaml: unmarshal errors:\n"
       "  line 3: mapping key \"command\" already defined at line 2\n"
       "  line 5: mapping key \"args\" already defined at line 4"},
      {"restart:\n  delay: 5s\napplication:\n  command: a\n",
       "ошибка парсинга конфига: decoding failed due to the following error(s):\n\n"
       "'restart.delay' cannot parse value as 'int64': ParseInt: parsing \"5s\": invalid syntax"},
      // Several faults: one line each, in the record's order; the missing
      // command is not reported while conversions fail.
      {"logging:\n  compress: yes\n  max_age: [1]\nrestart: 5\napplication:\n  args: [a, [b]]\n",
       "ошибка парсинга конфига: decoding failed due to the following error(s):\n\n"
       "'application.args[1]' expected type 'string', got unconvertible type 'list'\n"
       "'restart' expected a map or struct, got \"int64\"\n"
       "'logging.max_age' expected type 'int64', got unconvertible type 'list'\n"
       "'logging.compress' cannot parse value as 'bool': ParseBool: parsing \"yes\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    // The whole text is compared, so the case with several faults also fixes their order:
    // application, restart, logging, although the YAML has logging first.
    EXPECT_EQ(c.want, loadError(c.yaml));
  }
}

// Keys and values are the file's own bytes: a message shows what does not
// print escaped, so no NUL or terminal escape of the file reaches a log or
// a console raw.
TEST(LoadConfigFromBytes, BytesOfTheFileAreEscapedInMessages) {
  const std::string cmd = "application:\n  command: x\n";
  const struct {
    // Labels the case in the trace, since the YAML itself holds escapes and would be hard to
    // recognise there.
    const char* name;
    std::string yaml;
    std::string want;  // the error's text, or the warnings' lines
  } cases[] = {
      {"a fault's key path", "application:\n  command: x\n  environment:\n    \"A\\0B\": x\n",
       "ошибка парсинга конфига: decoding failed due to the following error(s):\n\n"
       "'application.environment.A\\x00B' invalid variable name: contains a NUL"},
      {"a scalar's text", "\"\\e[2J\"\n",
       "ошибка чтения конфига: While parsing config: yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `\\x1b[2J` into map[string]any"},
      {"an unknown key", cmd + "  \"col\\e[2jour\": red\n", "⚠️  Неизвестный ключ application.col\\x1b[2jour\n"},
      {"a key given twice", cmd + "x:\n  \"a\\tb\": 1\n  \"A\\tB\": 2\n",
       "⚠️  Ключ x.a\\tb задан дважды; действует последний\n⚠️  Неизвестный ключ x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [config, err] = configs::loadConfigFromBytes(c.yaml);
    // Error text and warnings are joined into one string. A case that wants a warning thus also
    // proves that there was no error, and a case that wants an error proves that no warning came
    // with it.
    std::string got = err.Text();
    for (const auto& line : config.Warnings) got += line + "\n";
    EXPECT_EQ(c.want, got);
  }
}

TEST(LoadConfigFromBytes, KeysInAnyCaseDottedOrRepeatedInCase) {
  EXPECT_EQ(kDefaults, loaded("APPLICATION:\n  COMMAND: worker.exe\n"));
  // A dot in a top-level key works as a path, so this reaches the same field as the nested form.
  EXPECT_EQ(kDefaults, loaded("application.command: worker.exe\n"));
  // With both forms present the dotted key, which also stands later in the text, wins over
  // nested.exe.
  EXPECT_EQ(kDefaults, loaded("application:\n  command: nested.exe\napplication.command: worker.exe\n"));
  // The misspelled "dealy" neither fails the load nor reaches the delay, which stays at 5.
  EXPECT_EQ(kDefaults, loaded("application:\n  command: worker.exe\nrestart:\n  dealy: 1\n"));
  // Two keys differing only in case are no fault; the later one is used.
  EXPECT_EQ(kDefaults, loaded("application:\n  Command: other.exe\n  command: worker.exe\n"));
}

TEST(LoadConfigFromBytes, SecondDocumentHasNoEffect) {
  // The second document would change both the command and the delay, so a merge of the two would
  // be seen in either field.
  EXPECT_EQ(kDefaults, loaded("application:\n  command: worker.exe\n---\napplication:\n  command: other.exe\n"
                              "restart:\n  delay: 99\n"));
  // After the end marker "..." even a document with broken syntax must not turn the load into an
  // error.
  EXPECT_EQ(kDefaults, loaded("application:\n  command: worker.exe\n...\n--- [broken\n"));
}

TEST(LoadConfigFromBytes, WindowsLineEndsAndPaths) {
  const std::string yaml =
      "application:\r\n"
      "  command: C:\\Program Files\\Worker\\worker.exe\r\n"
      "  args: ['C:\\data\\in dir\\', \"D:\\\\out\\\\\"]\r\n"
      "  working_directory: \\\\server\\share\\work\r\n"
      "logging:\r\n"
      "  compress: t\r\n";
  const Flat want{"C:\\Program Files\\Worker\\worker.exe", {"C:\\data\\in dir\\", "D:\\out\\"},
                  "\\\\server\\share\\work", "", {}, 5, 10, 60, 10, 4, 5, 30, true};
  EXPECT_EQ(want, loaded(yaml));
}

TEST(LoadConfigFromBytes, JsonIsYaml) {
  // The bare number 1 in the JSON list is expected as the string "1", the same as in block style.
  const Flat want{"worker.exe", {"a", "1"}, "", "", {}, 3, 10, 60, 10, 4, 5, 30, true};
  EXPECT_EQ(want, loaded("{\"application\": {\"command\": \"worker.exe\", \"args\": [\"a\", 1]},\n"
                         " \"restart\": {\"delay\": 3}, \"logging\": {\"compress\": true}}\n"));
}

// A key given twice in one mapping (after its letters are folded) is a
// warning naming it; the later value still wins. Different mappings, a
// dotted key beside a nested one are not a repeat.
TEST(LoadConfigFromBytes, KeyGivenTwiceIsAWarning) {
  const std::string cmd = "application:\n  command: worker.exe\n";
  // Builds the expected warning. The key is passed in lower case, because the loader reports the
  // folded path whichever spellings were met.
  const auto warning = [](const std::string& key) {
    return "⚠️  Ключ " + key + " задан дважды; действует последний";
  };
  const struct {
    const char* name;
    std::string yaml;
    Strings want;
  } cases[] = {
      {"none", cmd + "restart:\n  delay: 3\n", {}},
      {"a field in two letter cases", "application:\n  Command: other.exe\n  command: worker.exe\n",
       {warning("application.command")}},
      {"thrice is told once", cmd + "restart:\n  delay: 1\n  DELAY: 2\n  Delay: 3\n", {warning("restart.delay")}},
      {"a section", cmd + "Logging:\n  compress: true\nlogging:\n  max_age: 9\n", {warning("logging")}},
      {"the environment block", cmd + "  Environment:\n    KV_A: 1\n  environment:\n    KV_B: 2\n",
       {warning("application.environment")}},
      {"the dotted environment block",
       cmd + "application.environment:\n  KV_A: 1\nAPPLICATION.ENVIRONMENT:\n  KV_B: 2\n",
       {warning("application.environment")}},
      {"a dotted key", "application.command: a\nApplication.Command: worker.exe\n", {warning("application.command")}},
      {"dotted beside nested is no repeat", cmd + "application.command: worker.exe\n", {}},
      {"nested environment beside dotted is no repeat",
       cmd + "  environment:\n    KV_A: 1\napplication.environment:\n  KV_B: 2\n", {}},
      // x is no section either, and is told as one after the repeats.
      {"in a mapping inside a list", cmd + "x: [{b: 1, B: 2}, {b: 3}]\n", {warning("x[0].b"), "⚠️  Неизвестный ключ x"}},
      {"several, in the order met", cmd + "  Kill_Process_Tree: true\n  kill_process_tree: false\n"
                                          "restart:\n  Window: 5\n  window: 6\n",
       {warning("application.kill_process_tree"), warning("restart.window")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [config, err] = configs::loadConfigFromBytes(c.yaml);
    // A load that fails ends the whole test here, so the cases after it are not run.
    ASSERT_FALSE(err) << err.Text();
    // The lists must agree in order and length, so an extra warning fails a case just as a lacking
    // one does.
    EXPECT_EQ(c.want, config.Warnings);
  }
}

TEST(LoadConfigFromBytes, KeyGivenTwiceKeepsTheLaterValue) {
  // Environment and environment fold to one key, and the later block replaces the earlier one as a
  // whole. KV_A is therefore gone rather than merged with KV_B.
  const auto [config, err] = configs::loadConfigFromBytes(
      "application:\n  command: worker.exe\n  Environment:\n    KV_A: first\n  environment:\n    KV_B: second\n"
      "restart:\n  delay: 1\n  DELAY: 2\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ((std::vector<configs::Variable>{{"KV_B", "second"}}), config.Application.Environment);
  EXPECT_EQ(2, config.Restart.Delay);
}
