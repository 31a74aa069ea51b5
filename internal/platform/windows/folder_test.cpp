// The log's folder on Windows: held open, it can be neither renamed nor
// removed; files korvalen makes in it are its own private ones, and one
// that others may open is not.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>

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
// The rights as the system reads them back: others may read the log but
// not write to it. Wine keeps no DACL of its own: it keeps the Unix mode
// and reads back SYSTEM, the owner and Everyone from it, so only rows for
// Everyone are tried here; the rows for other accounts and rights are the
// plain rule's (private_file_test.cpp).
TEST(WindowsFolder, FilesOthersMayAtMostReadByTheirDacl) {
  TempDir dir;
  auto [folder, err] = platform::OpenFolder(dir.Path(""));
  ASSERT_FALSE(err) << err.Text();
  const struct {
    const char* name;
    const wchar_t* sddl;
    bool onlyUsWrite;
  } cases[] = {
      {"everyone may read", L"D:P(A;;FA;;;SY)(A;;FR;;;WD)", true},
      {"everyone may read and run", L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;WD)", true},
      {"everyone may write", L"D:P(A;;FA;;;SY)(A;;FW;;;WD)", false},
      {"everyone: full control", L"D:P(A;;FA;;;SY)(A;;FA;;;WD)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder->Remove("some.log");
    folder->Create("some.log", 0600).value->Close();
    ASSERT_TRUE(setDacl(folder->PathOf("some.log"), c.sddl));
    const auto info = folder->Stat("some.log");
    ASSERT_TRUE(info.value);
    EXPECT_FALSE(info.value->ownPrivate);
    EXPECT_EQ(c.onlyUsWrite, info.value->ownNoOneElseWrites);
  }
  // Made by our account with the rights the folder passes on, as an
  // operator's editor or an earlier korvalen made a log: ours to go on with.
  {
    std::ofstream made(std::filesystem::path(Widen(folder->PathOf("made.log"))), std::ios::binary);
    made << "earlier\n";
  }
  const auto made = folder->Stat("made.log");
  ASSERT_TRUE(made.value);
  EXPECT_TRUE(made.value->ownNoOneElseWrites);
}
}  // namespace
#endif
