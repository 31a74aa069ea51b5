#include "internal/platform/windows/service_grants.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "internal/platform/windows/common.h"

namespace platform::win {
namespace {
// A descriptor read from SDDL, freed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { ::LocalFree(sd); }
  base::Error Read(const std::string& sddl) {
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(sddl).c_str(), SDDL_REVISION_1, &sd, nullptr)) {
      return {};
    }
    return PathError("ConvertStringSecurityDescriptorToSecurityDescriptor", sddl, ::GetLastError());
  }
  PACL Dacl() const {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present) return nullptr;
    return dacl;
  }
  bool Protected() const {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return ::GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED) != 0;
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
};

base::Result<std::string> toSddl(PSECURITY_DESCRIPTOR sd) {
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                              nullptr)) {
    return {"", CallError("ConvertSecurityDescriptorToStringSecurityDescriptor", ::GetLastError())};
  }
  std::string out = Narrow(text);
  ::LocalFree(text);
  return {out, {}};
}

DWORD rightsOf(Grant grant) {
  switch (grant) {
    case Grant::ModifyFolder:
      return FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
    case Grant::Read:
      return FILE_GENERIC_READ;
    case Grant::ReadExecute:
      return FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
  }
  return 0;
}
}  // namespace

base::Result<std::string> GrantedSddl(const std::string& sddl, const std::string& sid, Grant grant) {
  Descriptor old;
  if (base::Error err = old.Read(sddl)) return {"", err};
  PSID trustee = nullptr;
  if (!::ConvertStringSidToSidW(Widen(sid).c_str(), &trustee)) {
    return {"", PathError("ConvertStringSidToSid", sid, ::GetLastError())};
  }
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = rightsOf(grant);
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = grant == Grant::ModifyFolder ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
  access.Trustee.ptstrName = static_cast<wchar_t*>(trustee);
  PACL dacl = nullptr;
  const DWORD code = ::SetEntriesInAclW(1, &access, old.Dacl(), &dacl);
  ::LocalFree(trustee);
  if (code != ERROR_SUCCESS) return {"", CallError("SetEntriesInAcl", code)};
  SECURITY_DESCRIPTOR sd;
  ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  ::SetSecurityDescriptorDacl(&sd, TRUE, dacl, FALSE);
  if (old.Protected()) ::SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  auto result = toSddl(&sd);
  ::LocalFree(dacl);
  return result;
}

base::Result<std::string> DaclSddl(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD code = ::GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, nullptr, nullptr, &sd);
  if (code != ERROR_SUCCESS) return {"", PathError("GetNamedSecurityInfo", path, code)};
  auto result = toSddl(sd);
  ::LocalFree(sd);
  return result;
}

base::Error SetDaclSddl(const std::string& path, const std::string& sddl) {
  Descriptor sd;
  if (base::Error err = sd.Read(sddl)) return err;
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      (sd.Protected() ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  std::wstring wide = Widen(path);
  const DWORD code = ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, what, nullptr, nullptr, sd.Dacl(), nullptr);
  if (code != ERROR_SUCCESS) return PathError("SetNamedSecurityInfo", path, code);
  return {};
}
}  // namespace platform::win
