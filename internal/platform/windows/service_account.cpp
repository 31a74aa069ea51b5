/*
 * Turns the account chosen for a service into the two forms Windows wants: a logon name for the
 * service manager and a SID string for access lists. Both public switches run over the same
 * account kinds and must be kept in step. Built-in accounts give constants, a virtual account's
 * SID is computed from the service name, and a managed account is looked up, so that one must
 * already resolve. No state is kept between calls.
 */
#include "internal/platform/windows/service_account.h"

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <vector>

#include "internal/platform/windows/common.h"
#include "internal/platform/windows/file_rights.h"

namespace platform::win {
namespace {
// BCrypt answers with an NTSTATUS, which has no Win32 text of its own.
base::Error hashError(const char* call, NTSTATUS status) {
  // "0x", eight digits and the terminator take 11 characters, so the text is not cut.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return base::Error(std::string(call) + ": NTSTATUS " + code);
}

// The algorithm is fixed by how Windows derives these SIDs; another hash would name an account
// that does not exist.
base::Result<std::array<unsigned char, 20>> sha1(const std::wstring& text) {
  std::array<unsigned char, 20> digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS status = ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return {digest, hashError("BCryptOpenAlgorithmProvider", status)};
  std::vector<unsigned char> bytes;
  for (const wchar_t c : text) {
    // Low byte first, which is UTF-16LE: "A" is hashed as 41 00.
    bytes.push_back(static_cast<unsigned char>(c & 0xff));
    bytes.push_back(static_cast<unsigned char>(c >> 8));
  }
  status = ::BCryptHash(algorithm, nullptr, 0, bytes.data(), static_cast<ULONG>(bytes.size()), digest.data(),
                        static_cast<ULONG>(digest.size()));
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!BCRYPT_SUCCESS(status)) return {digest, hashError("BCryptHash", status)};
  return {digest, {}};
}

base::Result<std::string> managedAccountSid(const std::string& account) {
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use;
  const std::wstring name = Widen(account);
  ::LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  // The sizing call fails even for a good name, so its result is ignored; a size still at zero
  // means that the name did not resolve.
  if (sidSize == 0) return {"", PathError("LookupAccountName", account, ::GetLastError())};
  std::vector<unsigned char> sid(sidSize);
  std::wstring domain(domainSize, L'\0');
  if (!::LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use)) {
    return {"", PathError("LookupAccountName", account, ::GetLastError())};
  }
  return {SidString(sid.data()), {}};
}
}  // namespace

std::wstring ServiceStartName(const ServiceInstall& install) {
  switch (install.account) {
    case ServiceAccount::LocalSystem:
      return {};
    case ServiceAccount::LocalService:
      return L"NT AUTHORITY\\LocalService";
    case ServiceAccount::NetworkService:
      return L"NT AUTHORITY\\NetworkService";
    case ServiceAccount::Virtual:
      return L"NT SERVICE\\" + Widen(install.name);
    case ServiceAccount::Managed:
      return Widen(install.managedAccount);
  }
  return {};
}

base::Result<std::string> VirtualAccountSid(const std::string& service) {
  // Service names are ASCII here, so upper-casing needs no tables.
  std::wstring upper = Widen(service);
  for (wchar_t& c : upper) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  auto [digest, err] = sha1(upper);
  if (err) return {"", err};
  std::string sid = "S-1-5-80";
  for (std::size_t i = 0; i < digest.size(); i += 4) {
    // TrustedInstaller's digest starts B5 89 FB 38, read as 0x38FB89B5, so the first number is
    // 956008885. The top byte is widened to unsigned before the shift, because a value of 0x80 or
    // more would not fit a signed int.
    const std::uint32_t part = digest[i] | digest[i + 1] << 8 | digest[i + 2] << 16 |
                               static_cast<std::uint32_t>(digest[i + 3]) << 24;
    sid += "-" + std::to_string(part);
  }
  return {sid, {}};
}
}  // namespace platform::win

namespace platform {
// LocalSystem has a real SID here, although its start name is empty.
base::Result<std::string> ServiceAccountSid(const ServiceInstall& install) {
  switch (install.account) {
    case ServiceAccount::LocalSystem:
      return {"S-1-5-18", {}};
    case ServiceAccount::LocalService:
      return {"S-1-5-19", {}};
    case ServiceAccount::NetworkService:
      return {"S-1-5-20", {}};
    case ServiceAccount::Virtual:
      return win::VirtualAccountSid(install.name);
    case ServiceAccount::Managed:
      return win::managedAccountSid(install.managedAccount);
  }
  return {"", {}};
}
}  // namespace platform
