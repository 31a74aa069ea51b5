// The rights on the files a korvalen service runs over: LocalSystem runs
// whatever this program, its configuration and that folder say, so whoever
// may change them could act as LocalSystem.
#include <windows.h>

#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/platform/service.h"
#include "internal/platform/windows/common.h"
#include "internal/platform/windows/file_rights.h"
#include "internal/platform/windows/paths.h"

namespace platform {
namespace win {
namespace {
constexpr const char* kMsgFileExposed = "Небезопасные права: файл %s может изменить %s; исправьте командой: %s";
constexpr const char* kMsgFolderExposed = "Небезопасные права: папку %s может изменить %s; исправьте командой: %s";

// The account this process runs as, as a SID string.
base::Result<std::string> runningAccount() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return {"", CallError("OpenProcessToken", ::GetLastError())};
  }
  UniqueHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    return {"", CallError("GetTokenInformation", ::GetLastError())};
  }
  return {SidString(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid), {}};
}

bool runningAsAdministrator() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  const BOOL checked = ::CheckTokenMembership(nullptr, administrators, &member);
  ::FreeSid(administrators);
  return checked && member;
}

// Only SYSTEM and Administrators keep rights, and the rights the object
// inherits go: they are what let the others in.
std::string fixCommand(const std::string& path, bool directory, const std::vector<std::string>& writers) {
  const std::string inherit = directory ? "(OI)(CI)" : "";
  std::string command = "icacls \"" + path + "\" /inheritance:r /grant:r *S-1-5-18:" + inherit + "F *S-1-5-32-544:" +
                        inherit + "F /remove:g";
  for (const auto& sid : writers) command += " *" + sid;
  return command;
}

struct Checked {
  std::wstring path;
  bool directory;
};
}  // namespace
}  // namespace win

base::Result<std::vector<std::string>> ServiceFileExposures(const std::string& configPath, bool asService,
                                                            const std::string& installAccount) {
  auto [config, configErr] = win::FullPath(win::Widen(configPath));
  if (configErr) return {{}, configErr};
  auto [program, programErr] = win::ProgramPath();
  if (programErr) return {{}, programErr};
  std::wstring folder = config.substr(0, config.find_last_of(L"\\/"));
  if (folder.empty() || folder.back() == L':') folder += L'\\';

  // The service's own account is trusted; before the service exists, so is
  // the administrator installing it, who could change the files anyway.
  std::vector<std::string> trusted;
  if (asService || win::runningAsAdministrator()) {
    auto [account, accountErr] = win::runningAccount();
    if (accountErr) return {{}, accountErr};
    trusted.push_back(account);
  }
  // Its modify rights on the folder are the ones -install gives it.
  if (!asService && !installAccount.empty()) trusted.push_back(installAccount);
  std::vector<std::string> lines;
  for (const auto& [path, directory] : {win::Checked{program, false}, {config, false}, {folder, true}}) {
    const std::string narrow = win::Narrow(path);
    auto [writers, err] = win::UntrustedWritersOf(narrow, directory, trusted);
    if (err) return {{}, err};
    if (writers.empty()) continue;
    std::string accounts;
    for (const auto& sid : writers) accounts += (accounts.empty() ? "" : ", ") + win::AccountName(sid);
    lines.push_back(base::Format(directory ? win::kMsgFolderExposed : win::kMsgFileExposed,
                                 {narrow, accounts, win::fixCommand(narrow, directory, writers)}));
  }
  return {lines, {}};
}
}  // namespace platform
