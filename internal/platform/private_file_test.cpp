/*
 * Checks the two file rules, private and not writable by others, against tables of made-up file
 * facts. No file is touched, so the POSIX and the Windows rules both run on whatever system builds
 * the test. Each row states the expected answer to both rules, and the private one is the
 * stricter: no row expects a file to pass it and fail the other. A new row should differ from an
 * accepted one in a single fact, so that a failure points at its cause.
 */
#include "internal/platform/private_file.h"

#include <gtest/gtest.h>

namespace platform {
namespace {
// Two rules: the lock must be private; the log must be one that nobody
// else could have planted or can write, though others may read it.
TEST(PrivateFile, PosixOwnerModeAndLinks) {
  // The facts are given in the order regular, owner, self, mode, links. The mode rows turn on two
  // masks: 0640 & 0077 is 0040, so the file is not private, but 0640 & 0022 is 0, so it will do as
  // a log; 0620 & 0022 is 0020, which fails both. The link count must be exactly 1, so 0 fails as
  // 2 does.
  constexpr std::uint32_t kRoot = 0, kNobody = 65534;
  const struct {
    const char* name;
    PosixFileFacts facts;
    bool own;        // private: a lock to keep
    bool onlyUsWrite;  // a log to go on with
  } cases[] = {
      {"ours, 0600", {true, kRoot, kRoot, 0600, 1}, true, true},
      {"ours, read-only 0400", {true, kRoot, kRoot, 0400, 1}, true, true},
      {"ours, no bits at all", {true, kRoot, kRoot, 0, 1}, true, true},
      {"not root: ours, 0600", {true, 1000, 1000, 0600, 1}, true, true},
      {"ours, left 0644 by an older start", {true, kRoot, kRoot, 0644, 1}, false, true},
      {"ours, 0640 for a log group", {true, kRoot, kRoot, 0640, 1}, false, true},
      {"ours, group may only search", {true, kRoot, kRoot, 0610, 1}, false, true},
      {"ours, group may write", {true, kRoot, kRoot, 0660, 1}, false, false},
      {"ours, group may write only", {true, kRoot, kRoot, 0620, 1}, false, false},
      {"ours, others may write only", {true, kRoot, kRoot, 0602, 1}, false, false},
      {"ours, 0666", {true, kRoot, kRoot, 0666, 1}, false, false},
      {"planted by nobody, 0666", {true, kNobody, kRoot, 0666, 1}, false, false},
      {"planted by nobody, even 0600", {true, kNobody, kRoot, 0600, 1}, false, false},
      {"planted by nobody, 0644", {true, kNobody, kRoot, 0644, 1}, false, false},
      {"ours, a second name of it elsewhere", {true, kRoot, kRoot, 0600, 2}, false, false},
      {"ours, 0644 with a second name", {true, kRoot, kRoot, 0644, 2}, false, false},
      {"ours, no name left", {true, kRoot, kRoot, 0600, 0}, false, false},
      {"a FIFO of ours, 0600", {false, kRoot, kRoot, 0600, 1}, false, false},
      {"a FIFO of ours, 0644", {false, kRoot, kRoot, 0644, 1}, false, false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message; as EXPECT does not stop the test, the remaining rows
    // still run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.own, IsOwnPrivateFile(c.facts));
    EXPECT_EQ(c.onlyUsWrite, IsOwnFileNoOneElseWrites(c.facts));
  }
}

// Covers the owner check, the parsing of the SDDL text and the reading of rights, then the cases
// where the token's owner and the account differ.
TEST(PrivateFile, WindowsOwnerDaclAndLinks) {
  const std::string us = "S-1-5-21-1-2-3-1001", them = "S-1-5-21-1-2-3-1002";
  // The DACL most rows build on. It ends after a complete entry, so a row can append one more and
  // test that entry's effect alone.
  const std::string ours = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + us + ")";
  // What a file made in a user's folder inherits, as the system reads it back.
  const std::string inherited = "D:AI(A;ID;0x1f01ff;;;S-1-5-18)(A;ID;0x1f01ff;;;S-1-5-32-544)(A;ID;0x1f01ff;;;" + us +
                                ")";
  // The log rule turns on the bits in kChangeRights. FRFX is 0x120089 | 0x1200a0 = 0x1200a9, which
  // has none of them, so everyone may hold it; 0x1301bf contains 0x2, 0x4 and 0x10000, so it
  // fails. Unreadable rights count as writing, and text that cannot be split into whole entries
  // fails both rules. SYSTEM may appear in the DACL, yet a file it owns is refused: the owner is
  // checked separately.
  const struct {
    const char* name;
    std::string owner;
    std::string dacl;
    std::uint32_t links;
    bool regular;
    bool own;          // private: a lock to keep
    bool onlyUsWrite;  // a log to go on with
  } cases[] = {
      {"as korvalen makes it", us, ours, 1, true, true, true},
      {"SYSTEM and Administrators by number", us, "D:P(A;;FA;;;S-1-5-18)(A;;FA;;;S-1-5-32-544)", 1, true, true, true},
      {"inherited from a private folder", us, "D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FA;;;" + us + ")", 1, true, true,
       true},
      {"inherited, rights as numbers", us, inherited, 1, true, true, true},
      {"nobody at all", us, "D:P", 1, true, true, true},
      {"owner rights", us, "D:P(A;;FA;;;OW)", 1, true, true, true},
      {"a denial of everyone", us, ours + "(D;;FA;;;WD)", 1, true, true, true},
      {"passed on to files below only", us, ours + "(A;OICIIO;FA;;;WD)", 1, true, true, true},
      {"owned by another account", them, ours, 1, true, false, false},
      {"owned by the Administrators", "S-1-5-32-544", ours, 1, true, false, true},
      {"owned by SYSTEM", "S-1-5-18", ours, 1, true, false, false},
      {"no owner known", "", ours, 1, true, false, false},
      {"users may read", us, ours + "(A;;FR;;;BU)", 1, true, false, true},
      {"inherited: users may read and run", us, inherited + "(A;ID;0x1200a9;;;S-1-5-32-545)", 1, true, false, true},
      {"everyone may read, by letters", us, ours + "(A;;FRFX;;;WD)", 1, true, false, true},
      {"inherited: authenticated users may change", us, "D:AI(A;ID;FA;;;SY)(A;ID;0x1301bf;;;AU)", 1, true, false,
       false},
      {"users may write", us, ours + "(A;;FW;;;BU)", 1, true, false, false},
      {"users may append only", us, ours + "(A;;0x4;;;BU)", 1, true, false, false},
      {"users may delete", us, ours + "(A;;SD;;;BU)", 1, true, false, false},
      {"users may change the rights", us, ours + "(A;;RCWD;;;BU)", 1, true, false, false},
      {"users may take it over", us, ours + "(A;;WO;;;BU)", 1, true, false, false},
      {"users: generic write", us, ours + "(A;;GW;;;BU)", 1, true, false, false},
      {"users: generic all, by number", us, ours + "(A;;0x10000000;;;BU)", 1, true, false, false},
      {"everyone, by number", us, ours + "(A;;FA;;;S-1-1-0)", 1, true, false, false},
      {"another account", us, ours + "(A;;FA;;;" + them + ")", 1, true, false, false},
      {"an object entry for users", us, ours + "(OA;;FA;;;;BU)", 1, true, false, false},
      {"an object entry that users may read", us, ours + "(OA;;FR;;;;BU)", 1, true, false, true},
      {"a conditional entry for everyone", us, ours + "(XA;;FR;;;WD;(@User.x == \"(y)\"))", 1, true, false, true},
      {"rights that cannot be read", us, ours + "(A;;QQ;;;BU)", 1, true, false, false},
      {"a number that cannot be read", us, ours + "(A;;0xZZ;;;BU)", 1, true, false, false},
      {"an entry of a kind not read", us, ours + "(A;;GA;;;?)", 1, true, false, false},
      {"no DACL: everyone", us, "", 1, true, false, false},
      {"null DACL", us, "D:NO_ACCESS_CONTROL", 1, true, false, false},
      {"unbalanced text", us, "D:P(A;;FA;;;SY", 1, true, false, false},
      {"an entry cut short", us, "D:P(A;;FA)", 1, true, false, false},
      {"a second name", us, ours, 2, true, false, false},
      {"a second name, readable by users", us, ours + "(A;;FR;;;BU)", 2, true, false, false},
      {"not a plain file", us, ours, 1, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Self and account are the same here, so these rows cannot tell which of the two matched the
    // owner.
    const WindowsFileFacts facts{c.regular, c.owner, us, us, c.dacl, c.links};
    EXPECT_EQ(c.own, IsOwnPrivateFile(facts));
    EXPECT_EQ(c.onlyUsWrite, IsOwnFileNoOneElseWrites(facts));
  }
  // Elevated, korvalen gives what it makes to the Administrators, and its
  // account stands in the DACL beside them.
  const WindowsFileFacts elevated{true, "S-1-5-32-544", "S-1-5-32-544", us, ours, 1};
  // Self is now the Administrators, so the entry for our own account is accepted through the
  // account field alone.
  EXPECT_TRUE(IsOwnPrivateFile(elevated));
  WindowsFileFacts byAccount = elevated;
  // The owner no longer equals self and has to match the account instead.
  byAccount.owner = us;
  EXPECT_TRUE(IsOwnPrivateFile(byAccount)) << "owned by korvalen's account, as Wine gives it";
  WindowsFileFacts byOther = elevated;
  // Matches neither self nor account. The DACL is unchanged, so it is the owner check that refuses
  // the file.
  byOther.owner = them;
  EXPECT_FALSE(IsOwnPrivateFile(byOther));
}
}  // namespace
}  // namespace platform
