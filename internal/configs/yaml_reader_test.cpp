/*
 * Tests readDocument on YAML texts given in the code, some generated by small helpers to reach the
 * limits on depth, nodes and text. Faults are compared by their full message, including the line
 * number, in two groups: those that end the reading at once and those collected into one error.
 * The remaining tests look at the tree itself: what an empty text gives, where reading stops, how
 * aliases are expanded and which scalars become typed.
 */
#include "internal/configs/yaml_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using Kind = configs::Value::Kind;

// Gives an empty string when `times` is zero or less.
std::string repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// Block mappings nested `depth` deep, one more blank of indentation per level.
std::string nestedBlocks(int depth) {
  std::string out;
  // The first level has no indentation, and each level takes one line, so the line in a depth
  // fault shows roughly how far the parser got.
  for (int i = 0; i < depth; ++i) out += std::string(static_cast<std::size_t>(i), ' ') + "a:\n";
  return out;
}

// Nine lists of nine, each level made of nine aliases of the one before.
std::string aliasBomb() {
  // Each level multiplies the scalars by nine: a0 holds 9, a1 81, and a8 would hold 9^9 =
  // 387,420,489 from a text of a few hundred bytes.
  std::string out = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    const std::string prev = "*a" + std::to_string(i - 1);
    // Eight aliases with a comma after each and a ninth without one make the nine elements.
    out += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + repeat(prev + ", ", 8) + prev + "]\n";
  }
  return out;
}
}  // namespace

TEST(ReadDocument, FaultsThatStopAtOnce) {
  // The limits are crossed in different ways. Lists 400 deep, used by an alias under 200 more,
  // pass the parser in both places, but the builder adds the open levels to the alias's height and
  // refuses. A thousand aliases of a list of a thousand run out of nodes, and the 100 KB string
  // runs out of text. An open quote is reported as an end of file at the text's last line, while a
  // "..." the text itself has inside quotes keeps the parser's own message.
  const struct {
    std::string yaml;
    std::string want;
  } cases[] = {
      {"application:\n  command: a\n  bad: x: y\n", "yaml: line 3: illegal map value"},
      {"application:\n  command: [a, b\n", "yaml: line 2: end of sequence flow not found"},
      {"a: {b: 1", "yaml: line 1: end of map flow not found"},
      {"a: b\n- c\n", "yaml: line 2: end of map not found"},
      {"a: \"\\q\"\n", "yaml: line 1: unknown escape character: q"},
      // A quoted value left open must not swallow the rest of the file.
      {"application:\n  command: \"worker.exe\n  args: [a]\n", "yaml: line 3: illegal EOF in scalar"},
      {"application:\n  command: 'worker.exe\n  args: [a]\n  ", "yaml: line 4: illegal EOF in scalar"},
      {"a: 'x", "yaml: line 1: illegal EOF in scalar"},
      {"a: \"x\n...\ny\"\n", "yaml: line 2: illegal document indicator in scalar"},
      {"a: *unknown\n", "yaml: line 1: the referenced anchor is not defined"},
      {"a:\n  b: &x [1, *x]\n", "yaml: line 2: anchor 'x' value contains itself"},
      {repeat("[", 100000), "yaml: line 1: exceeded max depth of 500"},
      {repeat("- ", 1000) + "x\n", "yaml: line 1: exceeded max depth of 500"},
      {nestedBlocks(700), "yaml: line 499: exceeded max depth of 500"},
      // Aliases cannot build what the text itself may not.
      {"x: &x " + repeat("[", 400) + repeat("]", 400) + "\ny: " + repeat("[", 200) + "*x" + repeat("]", 200) + "\n",
       "yaml: line 2: exceeded max depth of 500"},
      {aliasBomb(), "yaml: document contains excessive aliasing"},
      {"a: &a [" + repeat("x, ", 999) + "x]\nb: [" + repeat("*a, ", 999) + "*a]\n",
       "yaml: document contains excessive aliasing"},
      // Few nodes, but each alias repeats 100 KB of text: 300 MB in all.
      {"a: &a " + std::string(100'000, 'x') + "\nb: [" + repeat("*a, ", 2999) + "*a]\n",
       "yaml: document contains excessive aliasing"},
      // A syntax fault wins over structural faults found before it.
      {"a: 1\na: 2\nb: [\n", "yaml: line 3: end of sequence flow not found"},
  };
  for (const auto& c : cases) {
    // Some inputs exceed 100,000 bytes, so only their start goes into the trace.
    SCOPED_TRACE(c.yaml.substr(0, 80));
    const auto [value, err] = configs::readDocument(c.yaml);
    EXPECT_EQ(c.want, err.Text());
  }
}

// Text repeated through aliases is allowed up to a few megabytes, so honest
// reuse of a long value passes.
TEST(ReadDocument, AliasesMayRepeatTextUpToTheBudget) {
  // The text is charged once as a scalar, once when stored for its anchor and once for each of 30
  // aliases: 32 times 100,000 is 3,200,000 bytes, below the budget of 4,194,304.
  const std::string text(100'000, 'x');
  const auto [value, err] = configs::readDocument("a: &a " + text + "\nb: [" + repeat("*a, ", 29) + "*a]\n");
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(2u, value.entries.size());
  // 29 aliases come from repeat and one closes the list, so index 29 below is the last copy.
  ASSERT_EQ(30u, value.entries[1].value.items.size());
  EXPECT_EQ(text, value.entries[1].value.items[29].text);
}

// Shown text is cut by characters, not bytes: ten stay whole, eleven become the first seven and
// "...", and Cyrillic letters count as one each. A key given three times yields two entries, both
// naming the line of the first, because a repeat does not replace the remembered line. Keys are
// compared by their text after unquoting, so 1 and "1" collide.
TEST(ReadDocument, StructuralFaultsAreCollected) {
  const struct {
    std::string yaml;
    // Only the entries; the heading they share is added in the comparison.
    std::string want;
  } cases[] = {
      {"- a\n- b\n", "line 1: cannot unmarshal !!seq into map[string]any"},
      {"\n\n- a\n", "line 3: cannot unmarshal !!seq into map[string]any"},
      {"hello\n", "line 1: cannot unmarshal !!str `hello` into map[string]any"},
      {"'quoted'\n", "line 1: cannot unmarshal !!str `quoted` into map[string]any"},
      {"ten chars!\n", "line 1: cannot unmarshal !!str `ten chars!` into map[string]any"},
      {"eleven char\n", "line 1: cannot unmarshal !!str `eleven ...` into map[string]any"},
      {"Приложение длинное\n", "line 1: cannot unmarshal !!str `Приложе...` into map[string]any"},
      {"42\n", "line 1: cannot unmarshal !!int `42` into map[string]any"},
      {"2.5\n", "line 1: cannot unmarshal !!float `2.5` into map[string]any"},
      {"true\n", "line 1: cannot unmarshal !!bool `true` into map[string]any"},
      {"2024-01-02\n", "line 1: cannot unmarshal !!timestamp `2024-01-02` into map[string]any"},
      {"? [a]\n: 1\n", "line 1: cannot unmarshal !!seq into string"},
      {"application:\n  command: a\n  command: b\n", "line 3: mapping key \"command\" already defined at line 2"},
      {"application:\n  command: a\n  command: b\nrestart:\n  delay: 1\n  delay: 2\n  delay: 3\n",
       "line 3: mapping key \"command\" already defined at line 2\n"
       "  line 6: mapping key \"delay\" already defined at line 5\n"
       "  line 7: mapping key \"delay\" already defined at line 5"},
      {"application:\n  args: [{k: 1, k: 2}]\n", "line 2: mapping key \"k\" already defined at line 2"},
      {"\"a\\tb\": 1\n'a\tb': 2\n", "line 2: mapping key \"a\\tb\" already defined at line 1"},
      {"1: x\n\"1\": y\n", "line 2: mapping key \"1\" already defined at line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const auto [value, err] = configs::readDocument(c.yaml);
    EXPECT_EQ("yaml: unmarshal errors:\n  " + c.want, err.Text());
  }
}

// The reader compares keys exactly; case is folded by lowerKeys, a separate step on the finished
// tree.
TEST(ReadDocument, KeysDifferingInCaseAreDistinct) {
  const auto [value, err] = configs::readDocument("application:\n  command: a\n  Command: b\n");
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(1u, value.entries.size());
  const auto& application = value.entries[0].value;
  ASSERT_EQ(2u, application.entries.size());
  EXPECT_EQ("command", application.entries[0].key);
  EXPECT_EQ("Command", application.entries[1].key);
}

TEST(ReadDocument, NoDocumentOrNullIsNull) {
  for (const char* yaml : {"", "\n\n", "# only\n# comments\n", "~", "null\n", "---\n...\n", "---\n---\na: 1\n"}) {
    SCOPED_TRACE(yaml);
    const auto [value, err] = configs::readDocument(yaml);
    // A failed read also returns a null value, so the kind alone would not tell an empty document
    // from a fault.
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(Kind::Null, value.kind);
  }
}

TEST(ReadDocument, OnlyTheFirstDocumentIsRead) {
  // The list left open in the second document would be a syntax fault if the parser went that far.
  const auto [value, err] = configs::readDocument("a: 1\n---\nb: [\n--- |\n  x\n");
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(1u, value.entries.size());
  EXPECT_EQ("a", value.entries[0].key);
  EXPECT_EQ(1, value.entries[0].value.intValue);
}

TEST(ReadDocument, AliasCopiesTheAnchoredValue) {
  const auto [value, err] = configs::readDocument("base: &b [x, 2]\nargs: *b\n");
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(2u, value.entries.size());
  const auto& args = value.entries[1].value;
  ASSERT_EQ(Kind::List, args.kind);
  ASSERT_EQ(2u, args.items.size());
  EXPECT_EQ("x", args.items[0].text);
  // The copy keeps the type found at the anchor; the 2 is not turned back into text.
  EXPECT_EQ(Kind::Int, args.items[1].kind);
}

TEST(ReadDocument, QuotedAndTaggedScalarsAreText) {
  // Quotes, block style, !!str and a custom tag each keep a scalar as text, whatever it looks
  // like. A plain scalar or one tagged !!int is typed.
  const auto [value, err] =
      configs::readDocument("a: '010'\nb: \"true\"\nc: !!str 5\nd: |\n  7\ne: !custom 8\nf: !!int 9\ng: 010\n");
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(7u, value.entries.size());
  // In the order of the keys a to g.
  const Kind want[] = {Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::Int, Kind::Int};
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(value.entries[i].key);
    EXPECT_EQ(want[i], value.entries[i].value.kind);
  }
  EXPECT_EQ("010", value.entries[0].value.text);
  // The literal block keeps its final line break.
  EXPECT_EQ("7\n", value.entries[3].value.text);
  // A plain 010 is read as octal, 1 * 8 + 0 = 8, while the quoted one above keeps its leading
  // zero.
  EXPECT_EQ(8, value.entries[6].value.intValue);
}
