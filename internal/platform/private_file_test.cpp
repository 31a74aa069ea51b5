#include "internal/platform/private_file.h"

#include <gtest/gtest.h>

namespace platform {
namespace {
TEST(PrivateFile, PosixOwnerModeAndLinks) {
  constexpr std::uint32_t kRoot = 0, kNobody = 65534;
  const struct {
    const char* name;
    PosixFileFacts facts;
    bool own;
  } cases[] = {
      {"ours, 0600", {true, kRoot, kRoot, 0600, 1}, true},
      {"ours, read-only 0400", {true, kRoot, kRoot, 0400, 1}, true},
      {"ours, no bits at all", {true, kRoot, kRoot, 0, 1}, true},
      {"not root: ours, 0600", {true, 1000, 1000, 0600, 1}, true},
      {"ours, left 0644 by an older start", {true, kRoot, kRoot, 0644, 1}, false},
      {"ours, group may read", {true, kRoot, kRoot, 0640, 1}, false},
      {"ours, others may write only", {true, kRoot, kRoot, 0602, 1}, false},
      {"ours, group may only search", {true, kRoot, kRoot, 0610, 1}, false},
      {"planted by nobody, 0666", {true, kNobody, kRoot, 0666, 1}, false},
      {"planted by nobody, even 0600", {true, kNobody, kRoot, 0600, 1}, false},
      {"ours, a second name of it elsewhere", {true, kRoot, kRoot, 0600, 2}, false},
      {"ours, no name left", {true, kRoot, kRoot, 0600, 0}, false},
      {"a FIFO of ours, 0600", {false, kRoot, kRoot, 0600, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.own, IsOwnPrivateFile(c.facts));
  }
}

TEST(PrivateFile, WindowsOwnerDaclAndLinks) {
  const std::string us = "S-1-5-21-1-2-3-1001", them = "S-1-5-21-1-2-3-1002";
  const std::string ours = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + us + ")";
  const struct {
    const char* name;
    std::string owner;
    std::string dacl;
    std::uint32_t links;
    bool regular;
    bool own;
  } cases[] = {
      {"as korvalen makes it", us, ours, 1, true, true},
      {"SYSTEM and Administrators by number", us, "D:P(A;;FA;;;S-1-5-18)(A;;FA;;;S-1-5-32-544)", 1, true, true},
      {"inherited from a private folder", us, "D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FA;;;" + us + ")", 1, true, true},
      {"nobody at all", us, "D:P", 1, true, true},
      {"owner rights", us, "D:P(A;;FA;;;OW)", 1, true, true},
      {"a denial of everyone", us, ours + "(D;;FA;;;WD)", 1, true, true},
      {"passed on to files below only", us, ours + "(A;OICIIO;FA;;;WD)", 1, true, true},
      {"owned by another account", them, ours, 1, true, false},
      {"no owner known", "", ours, 1, true, false},
      {"users may read", us, ours + "(A;;FR;;;BU)", 1, true, false},
      {"inherited: authenticated users", us, "D:AI(A;ID;FA;;;SY)(A;ID;0x1301bf;;;AU)", 1, true, false},
      {"everyone, by number", us, ours + "(A;;FA;;;S-1-1-0)", 1, true, false},
      {"another account", us, ours + "(A;;FA;;;" + them + ")", 1, true, false},
      {"an object entry for users", us, ours + "(OA;;FA;;;;BU)", 1, true, false},
      {"a conditional entry for everyone", us, ours + "(XA;;FR;;;WD;(@User.x == \"(y)\"))", 1, true, false},
      {"no DACL: everyone", us, "", 1, true, false},
      {"null DACL", us, "D:NO_ACCESS_CONTROL", 1, true, false},
      {"unbalanced text", us, "D:P(A;;FA;;;SY", 1, true, false},
      {"an entry cut short", us, "D:P(A;;FA)", 1, true, false},
      {"a second name", us, ours, 2, true, false},
      {"not a plain file", us, ours, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.own, IsOwnPrivateFile(WindowsFileFacts{c.regular, c.owner, us, us, c.dacl, c.links}));
  }
  // Elevated, korvalen gives what it makes to the Administrators, and its
  // account stands in the DACL beside them.
  const WindowsFileFacts elevated{true, "S-1-5-32-544", "S-1-5-32-544", us, ours, 1};
  EXPECT_TRUE(IsOwnPrivateFile(elevated));
  WindowsFileFacts byAccount = elevated;
  byAccount.owner = us;
  EXPECT_TRUE(IsOwnPrivateFile(byAccount)) << "owned by korvalen's account, as Wine gives it";
  WindowsFileFacts byOther = elevated;
  byOther.owner = them;
  EXPECT_FALSE(IsOwnPrivateFile(byOther));
}
}  // namespace
}  // namespace platform
