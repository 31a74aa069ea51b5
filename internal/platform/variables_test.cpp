/*
 * Checks expansion, its length limit, block sizes, name rules and list edits against small lists
 * built in each test, not the process's own environment. The same functions run under two fixed
 * rule sets, kPosix and kWindows, so both systems' behaviour is tested on whichever one runs the
 * tests. Most tests are tables whose loop names the case with SCOPED_TRACE and compares with
 * EXPECT_EQ, so one failing row does not hide the rows after it.
 */
#include "internal/platform/variables.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/platform/windows/env.h"

namespace {
using Vars = std::vector<std::string>;
// A null fold compares names byte for byte, which keeps PATH and Path apart.
const platform::VariableRules kPosix{.percentReferences = false, .portableNamesOnly = true, .fold = nullptr};
const platform::VariableRules kWindows{
    .percentReferences = true, .portableNamesOnly = false, .fold = platform::win::FoldAsciiCase};

TEST(ExpandReferences, Table) {
  // PATH and Path are two variables under kPosix but one under kWindows, where the later entry
  // wins: %PATH% gives C:\Win, not /usr/bin. "EMPTY=" is there to show that an empty variable is
  // still a defined one.
  const Vars own{"PATH=/usr/bin", "HOME=/home/op", "EMPTY=", "Path=C:\\Win"};
  const struct {
    const char* name;
    const platform::VariableRules& rules;
    std::string value;
    std::string want;     // when it expands
    // An empty fault marks a row that must expand; the loop compares `want` only for those rows,
    // while the error text is compared in each.
    std::string fault;    // when it does not
  } cases[] = {
      {"posix: prepend to PATH", kPosix, "/opt/app/bin:${PATH}", "/opt/app/bin:/usr/bin", ""},
      {"posix: two references and text between", kPosix, "${HOME}-${PATH}", "/home/op-/usr/bin", ""},
      {"posix: empty variable is defined", kPosix, "[${EMPTY}]", "[]", ""},
      {"posix: $$ is the sign", kPosix, "pa$$word$$", "pa$word$", ""},
      {"posix: %% is plain text", kPosix, "50%%", "50%%", ""},
      {"posix: names keep their case", kPosix, "${Path}", "C:\\Win", ""},
      {"posix: undefined", kPosix, "${NOPE}/x", "", "refers to undefined variable \"NOPE\""},
      {"posix: lower case is another name", kPosix, "${path}", "", "refers to undefined variable \"path\""},
      {"posix: $NAME without braces", kPosix, "$HOME/bin", "", "has a $ that starts no ${NAME}: $$ stands for the sign itself"},
      {"posix: trailing $", kPosix, "cost$", "", "has a $ that starts no ${NAME}: $$ stands for the sign itself"},
      {"posix: unclosed", kPosix, "${HOME", "", "has a ${ without its closing }"},
      {"windows: prepend to Path", kWindows, "C:\\app;%PATH%", "C:\\app;C:\\Win", ""},
      {"windows: any letter case, the last entry counts", kWindows, "%path%", "C:\\Win", ""},
      {"windows: %% is the sign", kWindows, "100%%", "100%", ""},
      {"windows: ${} is plain text", kWindows, "${HOME}$$", "${HOME}$$", ""},
      {"windows: undefined", kWindows, "%JAVA_HOME%\\bin", "", "refers to undefined variable \"JAVA_HOME\""},
      {"windows: unclosed", kWindows, "50%", "", "has a % that starts a reference without its closing %"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [got, err] = platform::ExpandReferences(c.value, own, c.rules);
    EXPECT_EQ(c.fault, err.Text());
    if (c.fault.empty()) {
      EXPECT_EQ(c.want, got);
    }
  }
}

// A value is measured as Windows counts characters, in UTF-16 code units,
// before it is made; a NUL would end the value where the system reads it.
TEST(ExpandReferences, Bounds) {
  // Sized around the limit of 32767: HALF and NEARLY together make 16384 + 16383 = 32767, which
  // passes, and HALF twice makes 32768, one too many.
  const std::string x16k(16384, 'x');
  const Vars own{"HALF=" + x16k, "NEARLY=" + std::string(16383, 'x')};
  const std::string tooLong = "expands to more than 32767 characters";
  std::string cyrillic, emoji;
  // Each letter is two bytes but one unit, so 65534 bytes still fit; a limit counted in bytes
  // would refuse them.
  for (int i = 0; i < 32767; ++i) cyrillic += "я";
  // Each emoji is four bytes and two units: 16384 of them make 32768 units, one over. Dropping the
  // first with substr(4) leaves 32766 units in 65532 bytes.
  for (int i = 0; i < 16384; ++i) emoji += "😀";
  const struct {
    const char* name;
    const platform::VariableRules& rules;
    // The rows with a NUL pass a length to the std::string constructor, because the literal alone
    // would be cut at the NUL.
    std::string value;
    std::size_t bytes;   // of the expansion, when it is made
    std::string fault;   // when it is not
  } cases[] = {
      {"posix: 32767 characters written", kPosix, std::string(32767, 'x'), 32767, ""},
      {"posix: 32768 characters written", kPosix, std::string(32768, 'x'), 0, tooLong},
      {"posix: two references just below", kPosix, "${HALF}${NEARLY}", 32767, ""},
      {"posix: two references reach 32768", kPosix, "${HALF}${HALF}", 0, tooLong},
      {"posix: text and references reach 32768", kPosix, "x${NEARLY}x${HALF}", 0, tooLong},
      {"posix: a doubled sign counts once", kPosix, "$$" + std::string(32766, 'x'), 32767, ""},
      {"windows: two references reach 32768", kWindows, "%HALF%%half%", 0, tooLong},
      {"windows: %% counts once", kWindows, "%%" + std::string(32766, 'x'), 32767, ""},
      {"two-byte letters count one each", kPosix, cyrillic, 2 * 32767, ""},
      {"one more two-byte letter", kPosix, cyrillic + "я", 0, tooLong},
      {"beyond the BMP counts two", kPosix, emoji, 0, tooLong},
      {"beyond the BMP, one fewer", kPosix, emoji.substr(4), 4 * 16383, ""},
      {"posix: NUL written", kPosix, std::string("a\0KV_INJECTED=evil", 19), 0,
       "has a NUL in its value, where every system would end it"},
      {"windows: NUL written", kWindows, std::string("a\0KV_INJECTED=evil", 19), 0,
       "has a NUL in its value, where every system would end it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [got, err] = platform::ExpandReferences(c.value, own, c.rules);
    EXPECT_EQ(c.fault, err.Text());
    // Holds for refused rows too: an error comes with an empty string, so their `bytes` is 0.
    EXPECT_EQ(c.bytes, got.size());
  }
}

// The bytes a block of entries takes, each with its NUL and one to end it.
TEST(BlockBytes, CountsEntriesAndTheirTerminators) {
  const Vars vars{"PATH=/usr/bin", "Path=C:\\Win", "A="};
  EXPECT_EQ(1u, platform::BlockBytes({}));
  // "PATH=/usr/bin" is 13 characters, "Path=C:\Win" 11 and "A=" 2; each gains 1 for its NUL, and
  // the last 1 ends the block.
  EXPECT_EQ(14u + 12u + 3u + 1u, platform::BlockBytes(vars));
  EXPECT_EQ(14u, platform::BlockBytesOf(vars, "PATH", kPosix));
  // Folding makes both spellings one variable, so duplicates add up; under kPosix the same "path"
  // matches neither and gives 0.
  EXPECT_EQ(14u + 12u, platform::BlockBytesOf(vars, "path", kWindows));
  EXPECT_EQ(0u, platform::BlockBytesOf(vars, "path", kPosix));
  EXPECT_EQ(3u, platform::BlockBytesOf(vars, "A", kPosix));
}

TEST(BadVariableName, Table) {
  const struct {
    // A std::string rather than a const char*, so that the row with a NUL inside keeps all three
    // of its characters.
    std::string name;
    std::string posix, windows;  // the reasons; empty: a good name
  } cases[] = {
      {"JAVA_HOME", "", ""},
      {"_x9", "", ""},
      {"", "empty", "empty"},
      {"A=B", "contains \"=\"", "contains \"=\""},
      {std::string("A\0B", 3), "contains a NUL", "contains a NUL"},
      {"9LIVES", "only letters, digits and \"_\" are allowed, not a digit first", ""},
      {"ProgramFiles(x86)", "only letters, digits and \"_\" are allowed, not a digit first", ""},
      {"МОЙ_ПУТЬ", "only letters, digits and \"_\" are allowed, not a digit first", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.posix, platform::BadVariableName(c.name, kPosix));
    EXPECT_EQ(c.windows, platform::BadVariableName(c.name, kWindows));
  }
}

TEST(SetVariable, Table) {
  // The two spellings stand apart, with B between them, so the Windows rows show both that the
  // first place is reused and that the later entry goes: setting Path turns four entries into
  // three.
  const Vars own{"A=1", "PATH=/bin", "B=2", "path=/lower"};
  const struct {
    const char* name;
    const platform::VariableRules& rules;
    std::string variable;
    // "" and nullopt differ: the first leaves "A=" in the list, the second takes the entry out.
    std::optional<std::string> value;
    Vars want;
  } cases[] = {
      {"posix: replaced in place", kPosix, "PATH", "/opt:/bin", {"A=1", "PATH=/opt:/bin", "B=2", "path=/lower"}},
      {"posix: added at the end", kPosix, "NEW", "x", {"A=1", "PATH=/bin", "B=2", "path=/lower", "NEW=x"}},
      {"posix: empty value is kept", kPosix, "A", "", {"A=", "PATH=/bin", "B=2", "path=/lower"}},
      {"posix: null removes", kPosix, "B", std::nullopt, {"A=1", "PATH=/bin", "path=/lower"}},
      {"windows: Path replaces both spellings, once", kWindows, "Path", "C:\\x", {"A=1", "Path=C:\\x", "B=2"}},
      {"windows: null removes every spelling", kWindows, "PATH", std::nullopt, {"A=1", "B=2"}},
      {"windows: removing what is not there", kWindows, "NONE", std::nullopt, {"A=1", "PATH=/bin", "B=2", "path=/lower"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetVariable rewrites the list it is given, so each row starts from a fresh copy.
    Vars vars = own;
    platform::SetVariable(vars, c.variable, c.value, c.rules);
    // Comparing whole lists also checks the order and that the other entries are untouched.
    EXPECT_EQ(c.want, vars);
  }
}
}  // namespace
