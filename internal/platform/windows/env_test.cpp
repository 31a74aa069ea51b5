/*
 * Checks the merging, ordering and joining of environment entries on plain string vectors, without
 * starting a process. The ChildEnvironment tests cover the default fold and one passed in by the
 * caller; the others compare whole results, so order counts as well as content.
 */
#include "internal/platform/windows/env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using platform::win::ChildEnvironment;
using platform::win::EnvironmentBlock;
using Env = std::vector<std::string>;

// Each row gives the supervisor's entries and the exact list expected. In the "OPTS=a=b",
// "opts=c=d" row the walk from the end meets "opts" first, so the earlier "OPTS" entry is the one
// dropped.
TEST(ChildEnvironment, Table) {
  const struct {
    const char* name;
    Env own;
    Env want;
  } cases[] = {
      {"unchanged when SystemRoot is there",
       {"A=1", "SystemRoot=C:\\Windows", "b=2"},
       {"A=1", "SystemRoot=C:\\Windows", "b=2"}},
      {"names differing in case count once, the last wins in its own place",
       {"Path=C:\\one", "X=1", "PATH=C:\\two", "SYSTEMROOT=R"},
       {"X=1", "PATH=C:\\two", "SYSTEMROOT=R"}},
      {"a value may hold '='", {"OPTS=a=b", "opts=c=d", "SystemRoot=R"}, {"opts=c=d", "SystemRoot=R"}},
      {"an empty value is a value", {"A=1", "a=", "SystemRoot=R"}, {"a=", "SystemRoot=R"}},
      {"drive directories keep their leading '='",
       {"=C:=C:\\work", "=D:=D:\\", "=c:=C:\\other", "SystemRoot=R"},
       {"=D:=D:\\", "=c:=C:\\other", "SystemRoot=R"}},
      {"entries without '=' pass, empty ones go", {"odd", "", "odd", "SystemRoot=R"}, {"odd", "odd", "SystemRoot=R"}},
      {"SYSTEMROOT added at the end when missing", {"A=1"}, {"A=1", "SYSTEMROOT=C:\\Win"}},
      {"a look-alike name is not SYSTEMROOT", {"SYSTEMROOT2=x", "XSYSTEMROOT=y"},
       {"SYSTEMROOT2=x", "XSYSTEMROOT=y", "SYSTEMROOT=C:\\Win"}},
      {"systemroot in any case counts", {"systemroot=r"}, {"systemroot=r"}},
      {"nothing at all", {}, {"SYSTEMROOT=C:\\Win"}},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, ChildEnvironment(c.own, "C:\\Win"));
  }
}

// The caller's fold decides what counts as the same name, so Windows' own
// upper-casing can merge names outside ASCII.
TEST(ChildEnvironment, UsesTheGivenFold) {
  // Captures nothing, so it converts to the plain function pointer that NameFold is.
  const auto cyrillic = [](std::string_view name) {
    std::string folded = platform::win::FoldAsciiCase(name);
    if (folded == "путь") folded = "ПУТЬ";
    return folded;
  };
  EXPECT_EQ((Env{"ПУТЬ=2", "SystemRoot=R"}), ChildEnvironment({"путь=1", "ПУТЬ=2", "SystemRoot=R"}, "", cyrillic));
  // The default fold leaves Cyrillic letters alone, so the two spellings count as different
  // variables and both stay.
  EXPECT_EQ((Env{"путь=1", "ПУТЬ=2", "SystemRoot=R"}), ChildEnvironment({"путь=1", "ПУТЬ=2", "SystemRoot=R"}, ""));
}

TEST(EnvironmentBlock, EachEntryEndsInNulAndTheBlockInAnother) {
  // The length is given because the literal holds NULs: four bytes for "A=1" and its NUL, three
  // for "b=" and its NUL, one to end the block.
  EXPECT_EQ(std::string("A=1\0b=\0\0", 8), EnvironmentBlock({"A=1", "b="}));
  EXPECT_EQ(std::string("\0\0", 2), EnvironmentBlock({}));
}
}  // namespace

namespace {
// Windows keeps its block in name order without regard to case, drive
// variables ("=C:") first; a program that searches it by halves relies on it.
TEST(SortByName, CaseBlindAndStable) {
  // The folded keys are "=C:", "A", "A_B", "B", "PATH" and "SYSTEMROOT"; "=" comes before the
  // letters in ASCII, and "A" before the longer "A_B".
  Env entries{"b=2", "Path=x", "=C:=C:\\", "A=1", "SYSTEMROOT=C:\\Win", "a_b=3"};
  platform::win::SortByName(entries);
  EXPECT_EQ((Env{"=C:=C:\\", "A=1", "a_b=3", "b=2", "Path=x", "SYSTEMROOT=C:\\Win"}), entries);
}
}  // namespace
