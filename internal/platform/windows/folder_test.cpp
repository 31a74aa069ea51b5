// The log's folder on Windows: held open, it can be neither renamed nor
// removed; files korvalen makes in it are its own private ones, and one
// that others may open is not.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "internal/platform/folder.h"
#include "internal/platform/platform_test_helpers.h"
#include "internal/platform/windows/common.h"

namespace {
using platform::win::Widen;
using platform_test::TempDir;

bool runsUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WindowsFolder, HeldFolderCannotBeRenamedAway) {
  TempDir dir;
  const std::string logs = dir.Path("logs"), moved = dir.Path("logs.old");
  ASSERT_FALSE(platform::MakeDirectories(logs));
  {
    auto [folder, err] = platform::OpenFolder(logs);
    ASSERT_FALSE(err) << err.Text();
    // Wine lets a held folder be renamed all the same; Windows refuses.
    if (!runsUnderWine()) {
      EXPECT_FALSE(::MoveFileExW(Widen(logs).c_str(), Widen(moved).c_str(), 0));
    }
    auto [file, createErr] = folder->Create("korvalen.log", 0600);
    ASSERT_FALSE(createErr) << createErr.Text();
    file->Close();
    EXPECT_EQ(logs + "\\korvalen.log", folder->PathOf("korvalen.log"));
  }
  if (!runsUnderWine()) {
    EXPECT_TRUE(::MoveFileExW(Widen(logs).c_str(), Widen(moved).c_str(), 0)) << "let go once the folder is closed";
  }
}

// Gives `path` the DACL of `sddl`, protected.
bool setDacl(const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring wide = Widen(path);
  const DWORD result = ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  return result == ERROR_SUCCESS;
}

TEST(WindowsFolder, OwnPrivateFilesByTheirDacl) {
  TempDir dir;
  auto [folder, err] = platform::OpenFolder(dir.Path(""));
  ASSERT_FALSE(err) << err.Text();
  folder->Create("ours.log", 0600).value->Close();
  const auto ours = folder->Stat("ours.log");
  ASSERT_TRUE(ours.value);
  EXPECT_TRUE(ours.value->ownPrivate);

  folder->Create("open.log", 0600).value->Close();
  ASSERT_TRUE(setDacl(folder->PathOf("open.log"), L"D:P(A;;FA;;;SY)(A;;FR;;;WD)"));
  const auto open = folder->Stat("open.log");
  ASSERT_TRUE(open.value);
  EXPECT_FALSE(open.value->ownPrivate) << "everyone may read it";
}
}  // namespace
#endif
