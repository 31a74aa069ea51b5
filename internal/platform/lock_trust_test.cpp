// Which lock files a request believes: only korvalen's own, held by the
// process they name.
#include "internal/platform/lock_trust.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using platform::PosixLockFacts;
using platform::WindowsLockFacts;

// The accepted starting point for the POSIX cases: process 4242 is both named and holder, and its
// account 1000 owns the 0600 file. Each case then changes what it is about.
PosixLockFacts heldByItsOwner() {
  return PosixLockFacts{.file = {.regular = true, .owner = 1000, .mode = 0600, .links = 1},
                        .named = 4242,
                        .holder = 4242,
                        .holderAccount = 1000};
}

TEST(LockTrust, PosixBelievesOnlyAPrivateFileHeldByTheProcessItNames) {
  struct Case {
    const char* what;
    void (*change)(PosixLockFacts&);
    bool trusted;
  };
  // The root row moves owner and account together, so they still agree; the row after next clears
  // the holder, and an empty optional must not equal 4242. In the last row named and holder are
  // both 0 and so agree, which leaves the test for a positive id as the one that refuses.
  const Case cases[] = {
      {"korvalen's own lock", [](PosixLockFacts&) {}, true},
      {"as root", [](PosixLockFacts& f) { f.file.owner = 0; f.holderAccount = 0; }, true},
      {"names a process that holds no lock", [](PosixLockFacts& f) { f.named = 1; }, false},
      {"nobody holds it by the kernel's list", [](PosixLockFacts& f) { f.holder.reset(); }, false},
      {"the named process runs as another account", [](PosixLockFacts& f) { f.holderAccount = 0; }, false},
      {"the named process is gone", [](PosixLockFacts& f) { f.holderAccount.reset(); }, false},
      {"readable by the group", [](PosixLockFacts& f) { f.file.mode = 0640; }, false},
      {"writable by others", [](PosixLockFacts& f) { f.file.mode = 0602; }, false},
      {"a second name", [](PosixLockFacts& f) { f.file.links = 2; }, false},
      {"not a regular file", [](PosixLockFacts& f) { f.file.regular = false; }, false},
      {"no id", [](PosixLockFacts& f) { f.named = 0; f.holder = 0; }, false},
  };
  for (const Case& c : cases) {
    // Fresh facts for each case keep one change from leaking into the next.
    PosixLockFacts facts = heldByItsOwner();
    c.change(facts);
    EXPECT_EQ(c.trusted, platform::TrustsLock(facts)) << c.what;
  }
}

TEST(LockTrust, FlockHolderReadsTheKernelsListForOneFile) {
  const std::string locks =
      "1: POSIX  ADVISORY  WRITE 77 fe:00:5318573 0 EOF\n"
      "2: FLOCK  ADVISORY  READ 78 fe:00:5318573 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 16178 fe:00:5318573 0 EOF\n"
      "3: -> FLOCK  ADVISORY  WRITE 99 fe:00:5318573 0 EOF\n"
      "4: FLOCK  ADVISORY  WRITE 500 08:1f:5318573 0 EOF\n"
      "5: OFDLCK ADVISORY  WRITE -1 fe:00:12 0 EOF\n";
  EXPECT_EQ(16178, platform::FlockHolder(locks, 0xfe, 0, 5318573));
  // 08:1f is major 8 and minor 31; read as decimal, "1f" would not parse.
  EXPECT_EQ(500, platform::FlockHolder(locks, 8, 31, 5318573)) << "the device's numbers are hex";
  // 531857 is the beginning of the listed inode, so a comparison by prefix would wrongly find a
  // holder.
  EXPECT_FALSE(platform::FlockHolder(locks, 0xfe, 0, 531857).has_value());
  EXPECT_FALSE(platform::FlockHolder(locks, 0xfe, 1, 5318573).has_value());
  EXPECT_FALSE(platform::FlockHolder(locks, 0xfe, 0, 12).has_value()) << "not a flock";
  EXPECT_FALSE(platform::FlockHolder("", 0xfe, 0, 5318573).has_value());
  // The added line makes 16178 and 7 both holders of the same file, and neither may be picked.
  EXPECT_FALSE(platform::FlockHolder(locks + "6: FLOCK  ADVISORY  WRITE 7 fe:00:5318573 0 EOF\n", 0xfe, 0, 5318573)
                   .has_value())
      << "two holders of one exclusive lock: the list is not believed";
  // Here the file matches and the id is no number, so the line is not merely passed over.
  EXPECT_FALSE(platform::FlockHolder("1: FLOCK  ADVISORY  WRITE x fe:00:5 0 EOF\n", 0xfe, 0, 5).has_value());
}

TEST(LockTrust, EffectiveUidFromTheStatusText) {
  // Real and effective ids differ, so taking the first column would give 0 and fail.
  EXPECT_EQ(65534u, platform::EffectiveUid("Name:\tsleep\nPid:\t9\nUid:\t0\t65534\t0\t0\nGid:\t0\t0\t0\t0\n"));
  EXPECT_FALSE(platform::EffectiveUid("Name:\tsleep\n").has_value());
  // A line with the real id alone must not have that id taken for the effective one.
  EXPECT_FALSE(platform::EffectiveUid("Uid:\t0\n").has_value());
  EXPECT_FALSE(platform::EffectiveUid("").has_value());
}

// The two accounts differ in their last number only, so they must be compared to the end.
constexpr const char* kCaller = "S-1-5-21-1-2-3-1001";
constexpr const char* kStranger = "S-1-5-21-1-2-3-1002";

// A lock file owned by S-1-5-18, the LocalSystem account, and asked about by an administrator. It
// is believed through the holder's account, not the caller's: the row that clears holderAccount
// and changes nothing else expects a refusal.
WindowsLockFacts serviceLock() {
  return WindowsLockFacts{.asCaller = {.regular = true,
                                       .owner = "S-1-5-18",
                                       .self = "S-1-5-32-544",
                                       .account = kCaller,
                                       .dacl = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;S-1-5-18)",
                                       .links = 1},
                          .holderAccount = "S-1-5-18",
                          .named = 880,
                          .service = true,
                          .servicePid = 880};
}

TEST(LockTrust, WindowsBelievesOnlyItsOwnFileAndTheServicesOwnProcess) {
  struct Case {
    const char* what;
    void (*change)(WindowsLockFacts&);
    bool trusted;
  };
  // In the last row both ids are 0, so the service's process still equals the named one and the
  // test for a positive id has to refuse.
  const Case cases[] = {
      {"a service's lock", [](WindowsLockFacts&) {}, true},
      {"a console korvalen of the caller's account",
       [](WindowsLockFacts& f) {
         // With no service named, servicePid keeps its 880 but is not looked at.
         f.service = false;
         f.asCaller.owner = kCaller;
         // Leaves the caller's own account as the only ground for belief.
         f.holderAccount.clear();
       },
       true},
      {"the service runs in another process than named", [](WindowsLockFacts& f) { f.servicePid = 4; }, false},
      {"the service is not running", [](WindowsLockFacts& f) { f.servicePid = 0; }, false},
      {"made by another account", [](WindowsLockFacts& f) { f.asCaller.owner = kStranger; }, false},
      {"a stranger admitted to it",
       [](WindowsLockFacts& f) { f.asCaller.dacl += std::string("(A;;FA;;;") + kStranger + ")"; }, false},
      {"no DACL", [](WindowsLockFacts& f) { f.asCaller.dacl.clear(); }, false},
      {"a second name", [](WindowsLockFacts& f) { f.asCaller.links = 2; }, false},
      {"the named process's account unknown", [](WindowsLockFacts& f) { f.holderAccount.clear(); }, false},
      {"no id", [](WindowsLockFacts& f) { f.named = 0; f.servicePid = 0; }, false},
  };
  for (const Case& c : cases) {
    WindowsLockFacts facts = serviceLock();
    c.change(facts);
    EXPECT_EQ(c.trusted, platform::TrustsLock(facts)) << c.what;
  }
}
}  // namespace
