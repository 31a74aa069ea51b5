/*
 * Adds one account's rights to a file's DACL, with the DACL passed between the steps as SDDL text.
 * DaclSddl reads it from the disk, GrantedSddl computes the new text without touching a file, and
 * SetDaclSddl writes a text back. Because the steps share no state, the text read first can later
 * be passed to SetDaclSddl to restore the old rights.
 */
#include "internal/platform/windows/service_grants.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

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
  // Call it once per object: a second successful read would overwrite sd and leak the first
  // descriptor.
  base::Error Read(const std::string& sddl) {
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(Widen(sddl).c_str(), SDDL_REVISION_1, &sd, nullptr)) {
      return {};
    }
    return PathError("ConvertStringSecurityDescriptorToSecurityDescriptor", sddl, ::GetLastError());
  }
  // The result points into sd, so it lives no longer than this object. Null stands both for no
  // DACL and for a null one.
  PACL Dacl() const {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present) return nullptr;
    return dacl;
  }
  SECURITY_DESCRIPTOR_CONTROL Control() const {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return ::GetSecurityDescriptorControl(sd, &control, &revision) ? control : 0;
  }
  bool Protected() const { return (Control() & SE_DACL_PROTECTED) != 0; }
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

// ModifyFolder comes to 0x1301bf, which leaves out WRITE_DAC and WRITE_OWNER; ReadExecute is
// 0x120089 | 0x1200a0 = 0x1200a9.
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
  const DWORD rights = rightsOf(grant);
  const BYTE flags = grant == Grant::ModifyFolder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
  PACL from = old.Dacl();
  const DWORD aceCount = from == nullptr ? 0 : from->AceCount;
  // Room for the old list plus one new entry. ACCESS_ALLOWED_ACE already counts the SID's first
  // four bytes, so this is four more than needed: with no old list and a 32-byte SID, 8 + 12 + 32
  // = 52 where 48 would do.
  const DWORD size = (from == nullptr ? sizeof(ACL) : from->AclSize) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(trustee);
  std::vector<unsigned char> buffer(size);
  auto* acl = reinterpret_cast<PACL>(buffer.data());
  ::InitializeAcl(acl, size, ACL_REVISION);
  // The system's order: explicit denials, explicit grants, inherited
  // entries. Ours joins the account's own explicit grant with the same
  // inheritance, or comes first among the explicit grants.
  bool placed = false;
  for (DWORD i = 0; i < aceCount; ++i) {
    void* entry = nullptr;
    ::GetAce(from, i, &entry);
    auto* header = static_cast<ACE_HEADER*>(entry);
    const bool explicitDeny = header->AceType == ACCESS_DENIED_ACE_TYPE && (header->AceFlags & INHERITED_ACE) == 0;
    // Reached once, at the first entry that is not an explicit denial. With
    // (D;;FA;;;BG)(A;;FA;;;SY) the denial is copied at i = 0, and at i = 1 the new grant goes in
    // ahead of SY.
    if (!placed && !explicitDeny) {
      for (DWORD j = i; j < aceCount && !placed; ++j) {
        void* other = nullptr;
        ::GetAce(from, j, &other);
        auto* same = static_cast<ACCESS_ALLOWED_ACE*>(other);
        if (same->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && same->Header.AceFlags == flags &&
            ::EqualSid(&same->SidStart, trustee)) {
          // Changes the old list in place. Since j starts at i, the entry has not been copied yet,
          // and AddAce takes the wider mask along when its turn comes: 0x120089 | 0x1200a9 gives
          // 0x1200a9.
          same->Mask |= rights;
          placed = true;
        }
      }
      if (!placed) ::AddAccessAllowedAceEx(acl, ACL_REVISION, flags, rights, trustee);
      placed = true;
    }
    ::AddAce(acl, ACL_REVISION, MAXDWORD, entry, header->AceSize);
  }
  // Still not placed when the old list is empty or holds nothing but explicit denials; the grant
  // then goes last.
  if (!placed) ::AddAccessAllowedAceEx(acl, ACL_REVISION, flags, rights, trustee);
  ::LocalFree(trustee);
  SECURITY_DESCRIPTOR sd;
  ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  ::SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
  // The new descriptor starts without these bits, so they are copied over; otherwise D:PAI would
  // come out as plain D:.
  const SECURITY_DESCRIPTOR_CONTROL kept = SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;
  ::SetSecurityDescriptorControl(&sd, kept, old.Control() & kept);
  return toSddl(&sd);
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
  // The call below receives just the ACL, not the descriptor's control bits, so protection has to
  // be passed as a flag. Unprotected lets the parent folder's inheritable entries apply again.
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      (sd.Protected() ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  std::wstring wide = Widen(path);
  const DWORD code = ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, what, nullptr, nullptr, sd.Dacl(), nullptr);
  if (code != ERROR_SUCCESS) return PathError("SetNamedSecurityInfo", path, code);
  return {};
}
}  // namespace platform::win
