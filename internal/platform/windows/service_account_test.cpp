// The accounts a service may run as, as the service manager names them, and
// the virtual account's SID computed from the service's name.
#ifdef _WIN32
#include "internal/platform/windows/service_account.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using platform::ServiceAccount;

// TrustedInstaller runs as its own virtual account; its SID is well known.
const std::string kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

TEST(VirtualAccountSid, FromTheUpperCasedName) {
  for (const std::string name : {"TrustedInstaller", "trustedinstaller", "TRUSTEDINSTALLER"}) {
    SCOPED_TRACE(name);
    auto [sid, err] = platform::win::VirtualAccountSid(name);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(kTrustedInstaller, sid);
  }
  auto [other, err] = platform::win::VirtualAccountSid("myapp");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_NE(kTrustedInstaller, other);
  EXPECT_EQ(0u, other.rfind("S-1-5-80-", 0)) << other;
}

TEST(ServiceAccount, NamesAndSids) {
  const struct {
    ServiceAccount account;
    std::string managed;
    std::wstring wantName;
    std::string wantSid;
  } cases[] = {
      {ServiceAccount::LocalSystem, "", L"", "S-1-5-18"},
      {ServiceAccount::LocalService, "", L"NT AUTHORITY\\LocalService", "S-1-5-19"},
      {ServiceAccount::NetworkService, "", L"NT AUTHORITY\\NetworkService", "S-1-5-20"},
      {ServiceAccount::Virtual, "", L"NT SERVICE\\TrustedInstaller", kTrustedInstaller},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.account));
    platform::ServiceInstall install;
    install.name = "TrustedInstaller";
    install.account = c.account;
    EXPECT_EQ(c.wantName, platform::win::ServiceStartName(install));
    auto [sid, err] = platform::ServiceAccountSid(install);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(c.wantSid, sid);
  }
}

// A managed account that does not resolve: the system's reason, naming it.
TEST(ServiceAccount, UnknownManagedAccountIsAnError) {
  platform::ServiceInstall install;
  install.name = "app";
  install.account = ServiceAccount::Managed;
  install.managedAccount = "NOSUCHDOMAIN\\nosuch$";
  EXPECT_EQ(L"NOSUCHDOMAIN\\nosuch$", platform::win::ServiceStartName(install));
  auto [sid, err] = platform::ServiceAccountSid(install);
  ASSERT_TRUE(err) << sid;
  EXPECT_NE(std::string::npos, err.Text().find("LookupAccountName NOSUCHDOMAIN\\nosuch$: ")) << err.Text();
}
}  // namespace
#endif  // _WIN32
