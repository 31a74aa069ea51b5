// Finding the korvalen of a folder through its lock on Windows, as -restart
// does: the lock's notes are believed only for korvalen's own private file,
// and a service only when it runs in the process the file names.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "internal/platform/platform.h"
#include "internal/platform/platform_test_helpers.h"
#include "internal/platform/windows/common.h"

namespace {
using platform_test::TempDir;

TEST(WindowsLockHolder, NotesAreBelievedOnlyOfItsOwnFileAndTheServicesProcess) {
  TempDir dir;
  const std::string path = dir.Path("korvalen.lock");
  const platform::LockAttempt lock = platform::LockFolder(path);
  ASSERT_TRUE(lock.held) << lock.err.Text();
  auto [held, heldErr] = platform::FindLockHolder(path);
  ASSERT_TRUE(held.has_value()) << heldErr.Text();
  EXPECT_EQ(static_cast<std::int64_t>(::GetCurrentProcessId()), held->pid);

  // As a planted file would: a service that runs elsewhere, or not at all.
  lock.held->AddNote("service PlugPlay");
  EXPECT_FALSE(platform::FindLockHolder(path).value.has_value()) << "PlugPlay does not run in this process";
}

TEST(WindowsLockHolder, AFileOthersMayOpenIsNotBelieved) {
  TempDir dir;
  const std::string path = dir.Path("korvalen.lock");
  const platform::LockAttempt lock = platform::LockFolder(path);
  ASSERT_TRUE(lock.held) << lock.err.Text();
  ASSERT_TRUE(platform::FindLockHolder(path).value.has_value());

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;WD)",
                                                                     SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring wide = platform::win::Widen(path);
  const DWORD result = ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), result);
  EXPECT_FALSE(platform::FindLockHolder(path).value.has_value()) << "everyone may read it";
}
}  // namespace
#endif
