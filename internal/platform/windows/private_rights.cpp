#include "internal/platform/windows/private_rights.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "internal/platform/windows/common.h"

namespace platform::win {
namespace {
// The running account is appended.
constexpr wchar_t kPrivateRights[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// The account this process runs as, as an SDDL SID string; empty when the
// token cannot tell, and SYSTEM and Administrators are left then.
std::wstring ownSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  const UniqueHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return L"";
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return L"";
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}
}  // namespace

PrivateRights::PrivateRights() {
  std::wstring sddl = kPrivateRights;
  if (const std::wstring sid = ownSid(); !sid.empty()) sddl += L"(A;;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR made = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made, nullptr)) {
    descriptor = made;
  }
}

PrivateRights::~PrivateRights() { ::LocalFree(descriptor); }

void PrivateRights::ApplyTo(void* file) const {
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (descriptor == nullptr || !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present) return;
  ::SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, dacl, nullptr);
}
}  // namespace platform::win
