#include "internal/platform/windows/private_rights.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "internal/platform/private_file.h"
#include "internal/platform/windows/common.h"

namespace platform::win {
namespace {
// Full control for SYSTEM and Administrators; the running account is appended.
constexpr wchar_t kPrivateRights[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

std::string sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return "";
  std::string narrow = Narrow(text);
  ::LocalFree(text);
  return narrow;
}

// One SID of this process's token, as "S-1-..."; empty when the token
// cannot tell. `kind`: TokenUser (the account) or TokenOwner (what new
// objects are given).
std::string tokenSid(TOKEN_INFORMATION_CLASS kind) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  const UniqueHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, kind, buffer.data(), size, &size)) return "";
  if (kind == TokenUser) return sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  return sidText(reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner);
}
// The DACL in SDDL with every trustee as "S-1-...", never an alias such as
// "LA" that the rules would not know, and every entry's rights as a number.
// An entry of a kind whose trustee is not read here stands as one that
// allows everything to nobody known.
std::string daclText(PACL dacl) {
  if (dacl == nullptr) return "D:NO_ACCESS_CONTROL";
  std::string text = "D:";
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return "";
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    const std::string flags = (header->AceFlags & INHERIT_ONLY_ACE) ? "IO" : "";
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      char mask[16];
      std::snprintf(mask, sizeof mask, "0x%lx", static_cast<unsigned long>(allowed->Mask));
      text += "(A;" + flags + ";" + mask + ";;;" + sidText(&allowed->SidStart) + ")";
    } else if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
               header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE) {
      text += "(D;" + flags + ";;;;)";
    } else {
      text += "(A;" + flags + ";GA;;;?)";
    }
  }
  return text;
}

// What the rules of private_file.h look at; none when it cannot be read.
std::optional<WindowsFileFacts> factsOf(void* file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::string sddl = daclText(dacl);
  const std::string ownerSid = sidText(owner);
  ::LocalFree(descriptor);
  const bool regular = !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                       ::GetFileType(file) == FILE_TYPE_DISK;
  return WindowsFileFacts{.regular = regular,
                          .owner = ownerSid,
                          .self = tokenSid(TokenOwner),
                          .account = tokenSid(TokenUser),
                          .dacl = sddl,
                          .links = info.nNumberOfLinks};
}
}  // namespace

PrivateRights::PrivateRights() {
  std::wstring sddl = kPrivateRights;
  if (const std::string sid = tokenSid(TokenUser); !sid.empty()) sddl += L"(A;;FA;;;" + Widen(sid) + L")";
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

FileOwnership OwnershipOf(void* file) {
  const std::optional<WindowsFileFacts> facts = factsOf(file);
  if (!facts) return {};
  return {.ownPrivate = IsOwnPrivateFile(*facts), .ownNoOneElseWrites = IsOwnFileNoOneElseWrites(*facts)};
}

bool IsOwnPrivate(void* file) { return OwnershipOf(file).ownPrivate; }
}  // namespace platform::win
