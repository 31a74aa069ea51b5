/*
 * Checks the warnings for unknown keys from two sides. Whole YAML texts go through
 * loadConfigFromBytes, so reading, folding of keys and regrouping run first and the lines are
 * taken from config.Warnings. The rule for ties and the edit distance are tested by direct calls,
 * where the known keys and the strings can be chosen freely.
 */
#include "internal/configs/unknown_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/configs/loader.h"

namespace {
using Strings = std::vector<std::string>;

// The cases cover the order in which meantKey looks: restart.stop_timeout leads to
// application.stop_timeout because the same key exists there, while dealy is matched by distance,
// one swap away from delay.
TEST(UnknownKeys, OneLinePerKeyWithTheKeyMeant) {
  const struct {
    const char* name;
    // Each text sets application.command, since a load without it fails and would end the test
    // before warnings are compared.
    std::string yaml;
    // Empty where no warning may appear; otherwise the order counts too.
    Strings want;
  } cases[] = {
      {"known keys only", "application:\n  command: x\n  stop_timeout: 5\nrestart:\n  delay: 1\n", {}},
      {"a typo", "application:\n  command: x\n  stop_timout: 5\n",
       {"⚠️  Неизвестный ключ application.stop_timout (может быть, application.stop_timeout?)"}},
      {"two letters swapped", "application:\n  command: x\nrestart:\n  dealy: 1\n",
       {"⚠️  Неизвестный ключ restart.dealy (может быть, restart.delay?)"}},
      {"a key of another section", "application:\n  command: x\nrestart:\n  stop_timeout: 5\n",
       {"⚠️  Неизвестный ключ restart.stop_timeout (может быть, application.stop_timeout?)"}},
      {"nothing close", "application:\n  command: x\n  colour: red\n", {"⚠️  Неизвестный ключ application.colour"}},
      {"an unknown section, one line for all its keys", "application:\n  command: x\nextras:\n  a: 1\n  b: 2\n",
       {"⚠️  Неизвестный ключ extras"}},
      {"a misspelt section", "application:\n  command: x\nloging:\n  max_size: 1\n",
       {"⚠️  Неизвестный ключ loging (может быть, logging?)"}},
      {"keys folded to lower case first", "APPLICATION:\n  Command: x\n  Stop_Timout: 5\n",
       {"⚠️  Неизвестный ключ application.stop_timout (может быть, application.stop_timeout?)"}},
      {"the dotted form", "application.command: x\napplication.argz: [a]\n",
       {"⚠️  Неизвестный ключ application.argz (может быть, application.args?)"}},
      {"variable names are never keys", "application:\n  command: x\n  environment:\n    DELAY: 1\n    Comand: 2\n", {}},
      {"several, in the order of their paths",
       "zeta: 1\napplication:\n  command: x\n  bogus: 1\nalpha: 2\n",
       {"⚠️  Неизвестный ключ alpha", "⚠️  Неизвестный ключ application.bogus", "⚠️  Неизвестный ключ zeta"}},
      {"a null value is no key", "application:\n  command: x\n  bogus: ~\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [config, err] = configs::loadConfigFromBytes(c.yaml);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(c.want, config.Warnings);
  }
}

// A warning never turns a loadable file into a fault, nor one that fails
// into another failure.
TEST(UnknownKeys, NeverFatal) {
  // commnd is one insertion away from command, yet the near match must not stand in for the
  // missing key.
  const auto [config, err] = configs::loadConfigFromBytes("application:\n  commnd: x\n");
  ASSERT_TRUE(err);
  EXPECT_EQ("application.command не указан в конфигурации", err.Text());
}

// Two known keys equally close: no guess.
TEST(UnknownKeys, NoGuessBetweenTwoEquallyClose) {
  configs::Value field;
  field.kind = configs::Value::Kind::Text;
  configs::Value section;
  // unknownKeyWarnings skips a known section of any other kind, which would leave no line to
  // compare.
  section.kind = configs::Value::Kind::Map;
  section.entries.push_back({"ab", 1, field});
  configs::Value sections;
  sections.kind = configs::Value::Kind::Map;
  sections.entries.push_back({"s", 1, section});
  // From "ab" both "aa" and "bb" are one substitution away, so closest reports a tie and the line
  // carries no suggestion.
  const auto warnings = configs::unknownKeyWarnings(sections, {"s.aa", "s.bb"});
  EXPECT_EQ(Strings{"⚠️  Неизвестный ключ s.ab"}, warnings);
}

TEST(EditDistance, CountsEachKindOfEdit) {
  // dealy to delay costs 1 only because a swap of neighbours is one edit; as substitutions it
  // would be 2. max_size to max_age takes 3, beyond the limit for a suggestion.
  const struct {
    const char* a;
    const char* b;
    std::size_t want;
  } cases[] = {
      {"delay", "delay", 0}, {"dealy", "delay", 1}, {"delays", "delay", 1}, {"dlay", "delay", 1},
      {"delay", "relay", 1}, {"", "abc", 3},        {"stop_timout", "stop_timeout", 1},
      {"max_size", "max_age", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, configs::editDistance(c.a, c.b)) << c.a << " / " << c.b;
    // The distance is the same both ways, as an insertion one way is a deletion the other.
    EXPECT_EQ(c.want, configs::editDistance(c.b, c.a)) << c.b << " / " << c.a;
  }
}
}  // namespace
