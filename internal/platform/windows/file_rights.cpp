/*
 * Works out from an object's access list which accounts could alter it. UntrustedWritersOf reads
 * the descriptor from the system and hands it to UntrustedWriters, which walks the entries in
 * order, subtracts earlier denials and collects the accounts left with a right to change
 * something. Accounts are compared as SID strings throughout; AccountName turns one into text for
 * people.
 */
#include "internal/platform/windows/file_rights.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <map>

#include "internal/platform/windows/common.h"

namespace platform::win {
namespace {
// Account names vary with the system's language; these SIDs do not.
constexpr const char* kSystem = "S-1-5-18";
constexpr const char* kAdministrators = "S-1-5-32-544";
constexpr const char* kTrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
constexpr const char* kEveryone = "S-1-1-0";
// Stand-ins that an inheriting child replaces by its creator; they match no
// one on the object that carries them.
constexpr const char* kCreatorOwner = "S-1-3-0";
constexpr const char* kCreatorGroup = "S-1-3-1";

ACCESS_MASK changeRights(bool directory) {
  // On a folder the bits of FILE_WRITE_DATA and FILE_APPEND_DATA mean adding files and adding
  // subfolders, so they belong in both cases.
  ACCESS_MASK rights = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER;
  return directory ? rights | FILE_DELETE_CHILD : rights;
}

ACCESS_MASK specificRights(ACCESS_MASK mask) {
  // Without this mapping an entry that grants GENERIC_ALL would share no bit with changeRights and
  // seem harmless; mapped, it becomes FILE_ALL_ACCESS.
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  ::MapGenericMask(&mask, &mapping);
  return mask;
}
}  // namespace

std::string SidString(void* sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return {};
  std::string out = Narrow(text);
  ::LocalFree(text);
  return out;
}

std::vector<std::string> UntrustedWriters(const void* descriptor, bool directory,
                                          const std::vector<std::string>& trusted) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  auto* sd = const_cast<PSECURITY_DESCRIPTOR>(descriptor);
  // A missing or null DACL restricts nobody, and an unreadable one is treated alike. A DACL with
  // no entries is the opposite: it grants nothing, and the loop returns an empty list.
  if (!::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
    return {kEveryone};
  }
  auto isTrusted = [&](const std::string& sid) {
    return sid == kSystem || sid == kAdministrators || sid == kTrustedInstaller ||
           std::find(trusted.begin(), trusted.end(), sid) != trusted.end();
  };
  // Rights denied so far, by SID; looking up an account without a denial yields 0, which removes
  // nothing.
  std::map<std::string, ACCESS_MASK> denied;
  std::vector<std::string> writers;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // Such an entry only serves to be passed on to children and has no effect on this object.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
    // Allowed and denied entries share their layout: mask, then the SID.
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    // The SID is stored inside the entry and begins at SidStart, so the address of that field is
    // the SID.
    const std::string sid = SidString(&ace->SidStart);
    if (sid.empty() || sid == kCreatorOwner || sid == kCreatorGroup) continue;
    const ACCESS_MASK rights = specificRights(ace->Mask) & changeRights(directory);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
      // If DELETE is denied first and then DELETE and FILE_WRITE_DATA are allowed, FILE_WRITE_DATA
      // remains and the account is listed. A denial after the allow comes too late to matter.
      denied[sid] |= rights;
      continue;
    }
    // Windows reads the entries in order: a right denied earlier stays denied.
    const ACCESS_MASK granted = rights & ~denied[sid] & ~denied[kEveryone];
    if (granted == 0 || isTrusted(sid)) continue;
    if (std::find(writers.begin(), writers.end(), sid) == writers.end()) writers.push_back(sid);
  }
  return writers;
}

base::Result<std::vector<std::string>> UntrustedWritersOf(const std::string& path, bool directory,
                                                         const std::vector<std::string>& trusted) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  // The system allocates the descriptor; it must stay alive until UntrustedWriters has read the
  // DACL, and is then freed with LocalFree.
  const DWORD code = ::GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, nullptr, nullptr, &sd);
  if (code != ERROR_SUCCESS) return {{}, PathError("GetNamedSecurityInfo", path, code)};
  std::vector<std::string> writers = UntrustedWriters(sd, directory, trusted);
  ::LocalFree(sd);
  return {writers, {}};
}

std::string AccountName(const std::string& sid) {
  PSID binary = nullptr;
  if (!::ConvertStringSidToSidW(Widen(sid).c_str(), &binary)) return sid;
  wchar_t name[256], domain[256];
  // In characters. A name that does not fit makes the lookup fail, and the caller gets the bare
  // SID.
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  const BOOL named = ::LookupAccountSidW(nullptr, binary, name, &nameSize, domain, &domainSize, &use);
  ::LocalFree(binary);
  if (!named) return sid;
  // After success domainSize is the length without the NUL, so 0 means no domain. On an English
  // system this gives "NT AUTHORITY\SYSTEM (S-1-5-18)" but "Everyone (S-1-1-0)".
  const std::string account = domainSize > 0 ? Narrow(domain) + "\\" + Narrow(name) : Narrow(name);
  return account + " (" + sid + ")";
}

}  // namespace platform::win
