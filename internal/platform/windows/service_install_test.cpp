// -install as the service manager's query calls read it back: the start
// type, the account, the command line and the description.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal/platform/platform_test_helpers.h"
#include "internal/platform/service.h"
#include "internal/platform/windows/common.h"

namespace {
using platform::win::Narrow;
using platform::win::Widen;

struct Queried {
  DWORD startType = 0;
  std::string account, commandLine, description;
};

// Reads the service's registration straight from the service manager, independently of
// InstallService. A query that fails leaves its fields at their defaults, which then shows up as a
// mismatch in the test's expectations.
Queried query(const std::string& name) {
  Queried out;
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = ::OpenServiceW(manager, Widen(name).c_str(), SERVICE_QUERY_CONFIG);
  std::vector<unsigned char> buffer(8192);
  DWORD needed = 0;
  if (::QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                            static_cast<DWORD>(buffer.size()), &needed)) {
    // The strings lie inside buffer too, so they are copied out before the second query reuses it.
    const auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    out.startType = config->dwStartType;
    out.account = config->lpServiceStartName ? Narrow(config->lpServiceStartName) : "";
    out.commandLine = Narrow(config->lpBinaryPathName);
  }
  if (::QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, buffer.data(), static_cast<DWORD>(buffer.size()),
                             &needed)) {
    const auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data());
    out.description = description->lpDescription ? Narrow(description->lpDescription) : "";
  }
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return out;
}

TEST(InstallService, QueriedBack) {
  // Asks for the same access InstallService opens the manager with, so a process without it skips
  // the test instead of failing.
  if (SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE)) {
    ::CloseServiceHandle(manager);
  } else {
    GTEST_SKIP() << "registering a service needs an elevated process";
  }
  platform_test::TempDir dir;
  // The file is never created: for LocalSystem, InstallService sets no file rights, and the
  // service is never started.
  const std::string config = dir.Path("config.yaml");
  // A random suffix from 0 to 99999 makes a clash with another run's service unlikely.
  const std::string name = "kvtest" + std::to_string(std::random_device()() % 100000);
  platform::ServiceInstall install;
  install.name = name;
  install.configPath = config;
  install.start = platform::ServiceStart::Manual;
  install.command = "C:\\Program Files\\app\\app.exe";
  install.args = {"--port", "80", "a \"b\""};
  auto [installed, err] = platform::InstallService(install);
  // Stopping here leaves no service to remove, since InstallService deletes the one it created
  // when a later step fails.
  ASSERT_FALSE(err) << err.Text();
  const Queried got = query(name);
  // Comes after the query, which needs the service registered, and before the comparisons, so a
  // mismatch leaves nothing behind.
  EXPECT_FALSE(platform::UninstallService(name));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), got.startType);
  EXPECT_EQ("LocalSystem", got.account);
  EXPECT_EQ(installed.commandLine, got.commandLine);
  EXPECT_NE(std::string::npos, got.commandLine.find(" -service " + name + " -config ")) << got.commandLine;
  // Only arguments that need it are quoted: --port and 80 stay bare, while a "b" is wrapped for
  // its space and has its inner quotes escaped.
  EXPECT_EQ("korvalen: \"C:\\Program Files\\app\\app.exe\" --port 80 \"a \\\"b\\\"\"", got.description);
  EXPECT_TRUE(installed.grants.empty());
}
}  // namespace
#endif  // _WIN32
