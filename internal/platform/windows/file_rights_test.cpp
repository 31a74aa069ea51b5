// Who may change a file or folder, judged from security descriptors written
// as SDDL: the layouts a service meets, and the entries that grant nothing.
#ifdef _WIN32
#include "internal/platform/windows/file_rights.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/platform/platform_test_helpers.h"
#include "internal/platform/windows/common.h"

namespace {
using platform::win::UntrustedWriters;
using platform::win::UntrustedWritersOf;
using platform::win::Widen;
using Sids = std::vector<std::string>;

// Checks which accounts are reported as able to change a file or folder. Most tests turn SDDL text
// into a descriptor in memory, pass it to UntrustedWriters with a folder flag and a list of
// trusted SIDs, and compare the SIDs that come back; no file is touched. The last test sets an
// access list on a real folder and asks UntrustedWritersOf by path, so the reading from the system
// is covered too. The SID constants below serve as both input and expected output.
const std::string kAU = "S-1-5-11", kBU = "S-1-5-32-545", kWD = "S-1-1-0";
const std::string kInstaller = "S-1-5-21-1-2-3-1001";
const std::string kTI = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// A descriptor made from SDDL, freed when it goes.
class Descriptor {
 public:
  // The conversion allocates the block that the destructor frees. If the text doesn't parse, `ok`
  // is false and `sd` stays null, which LocalFree accepts, so a test must check `ok` before using
  // Get().
  explicit Descriptor(const std::string& sddl) {
    ok = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(sddl).c_str(), SDDL_REVISION_1, &sd, nullptr);
  }
  ~Descriptor() { ::LocalFree(sd); }
  // A copy would hold the same pointer, and the block would be freed twice.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  // Still owned by this object: the pointer, and any DACL found inside it, is valid only as long
  // as the Descriptor lives.
  PSECURITY_DESCRIPTOR Get() const { return sd; }
  bool ok = false;

 private:
  PSECURITY_DESCRIPTOR sd = nullptr;
};

// Entries are weighed in order, and the first to settle a right wins. For example, 0x1200a9 holds
// only reading and running, so Users pass, while 0x1301bf adds writing (0x2), appending (0x4) and
// DELETE (0x10000), so Authenticated Users are reported. A deny takes away only the bits it names:
// FW lacks DELETE, so after Everyone is denied FW, an FA for Users still lets them delete.
TEST(UntrustedWriters, Table) {
  const struct {
    const char* what;
    std::string sddl;
    // Changes the meaning of bit 0x40, deleting children: the same entry reports Users for a
    // folder and no one for a file.
    bool directory;
    // Compared element by element, so order counts: accounts are expected by first appearance,
    // without repeats.
    Sids want;
  } cases[] = {
      // What a folder made under C:\ inherits: Authenticated Users may modify it.
      {"new folder under C:\\",
       "D:AI(A;ID;FA;;;BA)(A;OICIIOID;GA;;;BA)(A;ID;FA;;;SY)(A;OICIIOID;GA;;;SY)(A;OICIID;0x1200a9;;;BU)"
       "(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)",
       true, {kAU}},
      {"file in that folder", "D:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)", false, {kAU}},
      {"Program Files-like folder",
       "D:PAI(A;;FA;;;" + kTI + ")(A;CIIO;GA;;;" + kTI + ")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)"
       "(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)"
       "(A;;0x1200a9;;;S-1-15-2-1)(A;OICIIO;GXGR;;;S-1-15-2-1)",
       true, {}},
      {"the folder after the printed icacls command", "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true, {}},
      {"Users with explicit write", "D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)(A;;FW;;;BU)", false, {kBU}},
      {"Users may append only", "D:(A;;0x4;;;BU)", false, {kBU}},
      {"Users may delete only", "D:(A;;SD;;;BU)", false, {kBU}},
      {"Users may change permissions", "D:(A;;WD;;;BU)", false, {kBU}},
      {"Users may take ownership", "D:(A;;WO;;;BU)", false, {kBU}},
      {"Users may read and run", "D:(A;;FRFX;;;BU)(A;;FA;;;SY)", false, {}},
      {"Everyone with GENERIC_ALL", "D:(A;;FA;;;SY)(A;;GA;;;WD)", false, {kWD}},
      {"Everyone with GENERIC_WRITE", "D:(A;;GW;;;WD)", true, {kWD}},
      {"inherit-only entry", "D:(A;;FA;;;SY)(A;OICIIO;FA;;;BU)", true, {}},
      {"CREATOR OWNER", "D:(A;;FA;;;SY)(A;OICIIO;GA;;;CO)(A;;GA;;;CO)", true, {}},
      {"deny before an allow", "D:(D;;FA;;;BU)(A;;FA;;;BU)", false, {}},
      {"deny after an allow comes too late", "D:(A;;FA;;;BU)(D;;FA;;;BU)", false, {kBU}},
      {"a deny of reading leaves writing", "D:(D;;FR;;;BU)(A;;FA;;;BU)", false, {kBU}},
      {"Everyone's deny of writing leaves deleting", "D:(D;;FW;;;WD)(A;;FA;;;BU)", false, {kBU}},
      {"Everyone's deny of every change", "D:(D;;FA;;;WD)(A;;FA;;;BU)", false, {}},
      {"deleting children counts for a folder", "D:(A;;0x40;;;BU)", true, {kBU}},
      {"deleting children means nothing on a file", "D:(A;;0x40;;;BU)", false, {}},
      {"an empty DACL lets no one in", "D:", false, {}},
      {"each account once, in order", "D:(A;;FA;;;BU)(A;;FA;;;AU)(A;;FW;;;BU)", false, {kBU, kAU}},
      {"TrustedInstaller", "D:(A;;FA;;;" + kTI + ")", false, {}},
      {"an account of our own", "D:(A;;FA;;;" + kInstaller + ")", false, {kInstaller}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Descriptor sd(c.sddl);
    // Ends the whole test, not just this row, so a null descriptor never reaches the call below,
    // where it could pass for a missing DACL.
    ASSERT_TRUE(sd.ok) << c.sddl;
    // With no trusted accounts given, SYSTEM, Administrators and TrustedInstaller must pass by the
    // function's own rules.
    EXPECT_EQ(c.want, UntrustedWriters(sd.Get(), c.directory, {}));
  }
}

// Built by hand: Wine reads "D:NO_ACCESS_CONTROL" as an empty DACL, where
// Windows means a null one.
TEST(UntrustedWriters, NullOrMissingDaclLetsEveryoneIn) {
  // TRUE with a null pointer makes a null DACL, FALSE makes none at all; Windows grants everyone
  // full access in both cases. The "D:" row above is the opposite: a DACL that is present but
  // empty grants nothing.
  for (const BOOL present : {TRUE, FALSE}) {
    SCOPED_TRACE(present);
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&sd, present, nullptr, FALSE));
    EXPECT_EQ(Sids{kWD}, UntrustedWriters(&sd, false, {}));
  }
}

TEST(UntrustedWriters, TrustedAccountsPass) {
  Descriptor sd("D:(A;;FA;;;" + kInstaller + ")(A;;FA;;;BU)");
  ASSERT_TRUE(sd.ok);
  // Trust removes only the SID it names: Users hold the same FA and are still reported.
  EXPECT_EQ(Sids{kBU}, UntrustedWriters(sd.Get(), false, {kInstaller}));
  EXPECT_EQ(Sids{}, UntrustedWriters(sd.Get(), false, {kBU, kInstaller}));
}

// The thin call reads what the system keeps (under Wine: what it derives
// from the Unix mode, so a folder that grants Everyone writing shows it).
TEST(UntrustedWritersOf, ReadsTheFolderItself) {
  platform_test::TempDir dir;
  const std::string folder = dir.Path("svc");
  ASSERT_TRUE(::CreateDirectoryW(Widen(folder).c_str(), nullptr));
  // An ASSERT in here leaves only the lambda; the test itself carries on.
  auto setDacl = [&](const std::string& sddl) {
    Descriptor sd(sddl);
    ASSERT_TRUE(sd.ok);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(sd.Get(), &present, &dacl, &defaulted));
    // `dacl` points into `sd`, which therefore has to outlive this call. The protected flag keeps
    // entries of the parent folder from being inherited, which could add writers the SDDL doesn't
    // name.
    ASSERT_EQ(ERROR_SUCCESS, ::SetNamedSecurityInfoW(Widen(folder).data(), SE_FILE_OBJECT,
                                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                     nullptr, nullptr, dacl, nullptr));
  };
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a lambda that returns a
  // value.
  auto writers = [&] {
    auto [sids, err] = UntrustedWritersOf(folder, true, {});
    EXPECT_FALSE(err) << err.Text();
    return sids;
  };
  setDacl("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)");
  const Sids open = writers();
  // Looks for Everyone alone instead of comparing whole lists, as the system may hand back other
  // entries than those set.
  EXPECT_NE(open.end(), std::find(open.begin(), open.end(), kWD));
  // The same folder without Everyone's entry: the answer must follow the change.
  setDacl("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  const Sids closed = writers();
  EXPECT_EQ(closed.end(), std::find(closed.begin(), closed.end(), kWD));

  auto [none, err] = UntrustedWritersOf(dir.Path("missing"), true, {});
  ASSERT_TRUE(err);
  EXPECT_NE(std::string::npos, err.Text().find("missing")) << err.Text();
}
}  // namespace
#endif  // _WIN32
