#include "internal/platform/windows/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/format.h"

namespace {
using platform::win::ComposeBatchCommandLine;
using platform::win::ComposeCommandLine;
using platform::win::IsBatchFile;
using platform::win::QuoteArgument;

// The Microsoft C run-time's splitting of a command line (the rules since
// 2008), written out independently: the program name ends at the first space
// or tab, or at its closing quote without escapes; after it, 2n backslashes
// before a quote give n and the quote opens or closes, 2n+1 give n and a
// literal quote, other backslashes are literal, and "" inside quotes is one
// literal quote.
std::vector<std::string> crtSplit(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  std::string program;
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size() && line[i] != '"'; ++i) program += line[i];
    if (i < line.size()) ++i;
  } else {
    for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i) program += line[i];
  }
  args.push_back(program);
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t run = 0;
        while (i < line.size() && line[i] == '\\') ++run, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2 == 1) {
            arg += '"';
            continue;
          }
          --i;  // the quote itself is handled on the next turn
        } else {
          arg.append(run, '\\');
          --i;
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      arg += c;
    }
    args.push_back(arg);
  }
}

// Every text of up to maxLength characters from the alphabet, "" first.
std::vector<std::string> allStrings(std::string_view alphabet, std::size_t maxLength) {
  std::vector<std::string> all{""};
  for (std::size_t start = 0, length = 1; length <= maxLength; ++length) {
    const std::size_t end = all.size();
    for (std::size_t k = start; k < end; ++k) {
      for (const char c : alphabet) all.push_back(all[k] + c);
    }
    start = end;
  }
  return all;
}

TEST(QuoteArgument, Table) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"*.txt", "*.txt"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "line\nbreak"},  // only space and tab separate arguments
      {R"(C:\Program Files\app.exe)", R"("C:\Program Files\app.exe")"},
      {R"(C:\dir\)", R"(C:\dir\)"},  // unquoted: a trailing backslash escapes nothing
      {R"(my dir\)", R"("my dir\\")"},
      {R"(my dir\\)", R"("my dir\\\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a"b)", R"(a\"b)"},
      {R"(\")", R"(\\\")"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(a\b\c)", R"(a\b\c)"},
      {R"(" \)", R"("\" \\")"},
      {"Привет мир", "\"Привет мир\""},
      {"Привет", "Привет"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, QuoteArgument(c.in));
  }
}

TEST(ComposeCommandLine, JoinsQuotedArgumentsWithSingleSpaces) {
  EXPECT_EQ(R"("C:\My Tools\run.exe" "" -x "a b" c\d e\"f)",
            ComposeCommandLine({R"(C:\My Tools\run.exe)", "", "-x", "a b", R"(c\d)", R"(e"f)"}));
  EXPECT_EQ("prog", ComposeCommandLine({"prog"}));
}

// Every argument of up to four characters from the troublesome ones comes
// back whole through the run-time's rules, also beside its neighbours.
TEST(ComposeCommandLine, RoundTripsThroughRunTimeSplitting) {
  const std::vector<std::string> all = allStrings("a \t\"\\", 4);
  for (std::size_t k = 0; k < all.size(); ++k) {
    const std::vector<std::string> args{"prog", all[k], all[all.size() - 1 - k], "end"};
    const std::string line = ComposeCommandLine(args);
    SCOPED_TRACE(line);
    ASSERT_EQ(args, crtSplit(line));
  }
}

TEST(ComposeCommandLine, ProgramPathWithSpaceStaysOneArgument) {
  const std::vector<std::string> args{R"(C:\Program Files\Tool Dir\app.exe)", "x"};
  EXPECT_EQ(args, crtSplit(ComposeCommandLine(args)));
}

TEST(IsBatchFile, Table) {
  const struct {
    std::string_view program;
    bool want;
  } cases[] = {
      {"run.bat", true},          {"RUN.CMD", true},          {R"(C:\Tools\deploy.Cmd)", true},
      {"run.exe", false},         {"run.bat.exe", false},     {R"(C:\scripts.bat
un)", false},
      {"bat", false},             {"run.batch", false},       {"C:.cmd", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(c.want, IsBatchFile(c.program));
  }
}

// How cmd.exe reads `cmd.exe ... /c "LINE"`: it drops the outer quotes, then
// every " toggles its quoting. Gives what the script receives as %*, and
// fails the test where an operator of cmd's stands outside quotes.
std::string cmdReads(const std::string& line) {
  const std::string prefix = "cmd.exe /d /e:ON /v:OFF /c \"";
  EXPECT_EQ(prefix, line.substr(0, prefix.size()));
  EXPECT_EQ('"', line.back());
  const std::string inner = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  bool quoted = false;
  for (const char c : inner) {
    if (c == '"') quoted = !quoted;
    if (!quoted) {
      EXPECT_EQ(std::string::npos, std::string_view("&|<>^()\r\n").find(c)) << "bare " << c;
    }
  }
  EXPECT_FALSE(quoted) << "quotes left open";
  return inner;
}

// What a script that hands %* to a program delivers: the run-time splits the
// line back into the script's path and exactly the configured arguments.
TEST(ComposeBatchCommandLine, ArgumentsReachTheScriptIntact) {
  const std::string script = R"(C:\My Scripts\echo args.cmd)";
  const std::vector<std::vector<std::string>> cases = {
      {"R&D", "a|b", "50%", R"("quoted")", "^", "two words", "Привет мир", "Привет"},
      {"", R"(C:\dir\)", R"(a"b)", "<in>", "(x)", "x=1;y,z", "!bang!", "tab\there"},
      {R"(\server\share\)", R"(""")", "plain-./:?@_#$*+"},
      {},
  };
  for (const auto& args : cases) {
    auto [line, err] = ComposeBatchCommandLine(script, args);
    ASSERT_FALSE(err) << err.Text();
    SCOPED_TRACE(line);
    std::vector<std::string> want{script};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(want, crtSplit(cmdReads(line)));
  }
}

// Short arguments from cmd's operators, quotes and backslashes, also side by
// side, all come back whole and never leave an operator bare.
TEST(ComposeBatchCommandLine, RoundTripsEveryShortMixOfOperators) {
  const std::vector<std::string> all = allStrings("a &|\"\\^<", 3);
  for (std::size_t k = 0; k < all.size(); ++k) {
    const std::vector<std::string> args{all[k], all[all.size() - 1 - k]};
    auto [line, err] = ComposeBatchCommandLine(R"(C:\s.bat)", args);
    ASSERT_FALSE(err) << err.Text();
    SCOPED_TRACE(line);
    const std::vector<std::string> want{R"(C:\s.bat)", args[0], args[1]};
    ASSERT_EQ(want, crtSplit(cmdReads(line)));
  }
}

// A line break ends cmd's command; two % enclose a variable cmd would put in,
// in one argument or across two. The error names the argument.
TEST(ComposeBatchCommandLine, RefusesWhatCmdWouldChange) {
  const struct {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"ok", "line\nbreak"}, "line\nbreak"},
      {{"cr\r"}, "cr\r"},
      {{"%PATH%"}, "%PATH%"},
      {{"%%"}, "%%"},
      {{"50%", "x", "60%"}, "50%"},
      {{"a%b", "c%"}, "a%b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    auto [line, err] = ComposeBatchCommandLine(R"(C:\s.cmd)", c.args);
    ASSERT_TRUE(err) << line;
    EXPECT_NE(std::string::npos, err.Text().find(base::Quote(c.named))) << err.Text();
  }
  auto [line, err] = ComposeBatchCommandLine(R"(C:@%\s.cmd)", {"50%"});
  EXPECT_TRUE(err) << "the script's own % pairs with the argument's: " << line;
}
}  // namespace
