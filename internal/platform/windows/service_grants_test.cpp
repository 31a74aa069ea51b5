// The rights -install gives a service's own account, as SDDL in and SDDL
// out, and set on a real folder and undone again.
#ifdef _WIN32
#include "internal/platform/windows/service_grants.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "internal/platform/platform_test_helpers.h"
#include "internal/platform/windows/common.h"
#include "internal/platform/windows/service_config.h"

namespace {
using platform::win::Grant;
using platform::win::GrantedSddl;

const std::string kVirtual = "S-1-5-80-1-2-3-4-5";

TEST(GrantedSddl, Table) {
  const struct {
    const char* what;
    std::string sddl;
    Grant grant;
    std::string want;
  } cases[] = {
      {"the folder after the icacls fix: modify, passed on, still protected",
       "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", Grant::ModifyFolder,
       "D:PAI(A;OICI;0x1301bf;;;" + kVirtual + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
      {"a file with inherited rights: the explicit entry before them", "D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)",
       Grant::Read, "D:AI(A;;FR;;;" + kVirtual + ")(A;ID;FA;;;SY)(A;ID;FA;;;BA)"},
      {"the program", "D:P(A;;FA;;;SY)(A;;0x1200a9;;;BU)", Grant::ReadExecute,
       "D:P(A;;0x1200a9;;;" + kVirtual + ")(A;;FA;;;SY)(A;;0x1200a9;;;BU)"},
      {"what the account had is merged into one entry", "D:P(A;;FR;;;" + kVirtual + ")(A;;FA;;;SY)",
       Grant::ReadExecute, "D:P(A;;0x1200a9;;;" + kVirtual + ")(A;;FA;;;SY)"},
      {"given twice, one entry", "D:P(A;;FR;;;" + kVirtual + ")(A;;FA;;;SY)", Grant::Read,
       "D:P(A;;FR;;;" + kVirtual + ")(A;;FA;;;SY)"},
      {"a deny stays first", "D:P(D;;FA;;;BG)(A;;FA;;;SY)", Grant::Read,
       "D:P(D;;FA;;;BG)(A;;FR;;;" + kVirtual + ")(A;;FA;;;SY)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [sddl, err] = GrantedSddl(c.sddl, kVirtual, c.grant);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(c.want, sddl);
  }
}

TEST(GrantedSddl, UnreadableInputIsAnError) {
  auto [bad, badErr] = GrantedSddl("D:(A;;FA;;;", kVirtual, Grant::Read);
  EXPECT_TRUE(badErr) << bad;
  auto [noSid, sidErr] = GrantedSddl("D:P(A;;FA;;;SY)", "S-x", Grant::Read);
  ASSERT_TRUE(sidErr) << noSid;
  EXPECT_NE(std::string::npos, sidErr.Text().find("S-x")) << sidErr.Text();
}

// On a real folder: the grant is made, its line names both, and undoing
// puts back the DACL it had. (Wine keeps no DACL of its own for a file: it
// shows one made from the Unix mode, so the grant itself is checked above.)
TEST(GrantAccount, SetsAndUndoes) {
  platform_test::TempDir dir;
  const std::string folder = dir.Path("svc");
  ASSERT_TRUE(::CreateDirectoryW(platform::win::Widen(folder).c_str(), nullptr));
  auto [before, readErr] = platform::win::DaclSddl(folder);
  ASSERT_FALSE(readErr) << readErr.Text();
  {
    platform::win::Undo undo;
    auto [line, err] = platform::win::GrantAccount({platform::win::Widen(folder), Grant::ModifyFolder}, kVirtual,
                                                   "NT SERVICE\\app", undo);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ("Права на изменение папки " + folder + " выданы NT SERVICE\\app", line);
  }
  EXPECT_EQ(before, platform::win::DaclSddl(folder).value);

  platform::win::Undo undo;
  auto [line, err] = platform::win::GrantAccount({platform::win::Widen(dir.Path("missing")), Grant::Read}, kVirtual,
                                                 "NT SERVICE\\app", undo);
  ASSERT_TRUE(err) << line;
  EXPECT_NE(std::string::npos, err.Text().find("missing")) << err.Text();
}
}  // namespace
#endif  // _WIN32
