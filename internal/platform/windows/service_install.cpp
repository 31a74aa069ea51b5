// Registering and removing korvalen's Windows service.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/platform/windows/common.h"
#include "internal/platform/windows/event_source.h"
#include "internal/platform/windows/paths.h"
#include "internal/platform/windows/service_account.h"
#include "internal/platform/windows/service_config.h"
#include "internal/platform/service.h"

namespace platform {
namespace win {
namespace {
// The system's default rights for a service, less the user-defined controls
// (128 restarts now, 129 reloads) that it grants interactive and service
// logons: only SYSTEM and Administrators may steer korvalen.
constexpr wchar_t kServiceRights[] =
    L"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLORC;;;IU)(A;;CCLCSWLORC;;;SU)";

base::Error admitControlsToAdministratorsOnly(SC_HANDLE service) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kServiceRights, SDDL_REVISION_1, &descriptor, nullptr)) {
    return CallError("ConvertStringSecurityDescriptorToSecurityDescriptor", ::GetLastError());
  }
  const BOOL set = ::SetServiceObjectSecurity(service, DACL_SECURITY_INFORMATION, descriptor);
  const DWORD code = ::GetLastError();
  ::LocalFree(descriptor);
  return set ? base::Error() : CallError("SetServiceObjectSecurity", code);
}

constexpr const char* kMsgPercentInPath =
    "путь %s содержит знак %%: диспетчер служб подставил бы вместо %%ИМЯ%% переменную окружения, и служба не нашла бы файл";
constexpr const char* kMsgNotStopped = "служба не остановилась за %s мс без продвижения";

// Polling the status while a stop is under way: often enough for a prompt
// answer, rarely enough to leave the manager alone.
constexpr DWORD kPollMin = 100;
constexpr DWORD kPollMax = 1000;

// Waits for the service to reach STOPPED, asking it to stop whenever it can
// take the request (one that is still starting cannot yet). Gives up only
// when the service stops making progress for longer than it promised.
SC_HANDLE sc(const ServiceHandle& handle) { return static_cast<SC_HANDLE>(handle.Get()); }

base::Error stopAndWait(SC_HANDLE service) {
  SERVICE_STATUS status{};
  DWORD lastState = 0, lastCheckPoint = 0;
  ULONGLONG lastProgress = ::GetTickCount64();
  for (;;) {
    if (!::QueryServiceStatus(service, &status)) return CallError("QueryServiceStatus", ::GetLastError());
    if (status.dwCurrentState == SERVICE_STOPPED) return {};
    if (status.dwCurrentState != SERVICE_STOP_PENDING && !::ControlService(service, SERVICE_CONTROL_STOP, &status)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_SERVICE_NOT_ACTIVE) return {};
      if (code != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) return CallError("ControlService", code);
    }
    const ULONGLONG now = ::GetTickCount64();
    if (status.dwCurrentState != lastState || status.dwCheckPoint != lastCheckPoint) {
      lastState = status.dwCurrentState;
      lastCheckPoint = status.dwCheckPoint;
      lastProgress = now;
    }
    const DWORD allowed = std::max<DWORD>(status.dwWaitHint, 10'000);
    if (now - lastProgress > allowed) return base::Error(base::Format(kMsgNotStopped, {std::to_string(allowed)}));
    ::Sleep(std::clamp<DWORD>(status.dwWaitHint / 10, kPollMin, kPollMax));
  }
}

// What the service's own account needs: the configuration's folder (the
// log, the lock), the configuration, this program.
base::Result<std::vector<std::string>> grantServiceFiles(const std::wstring& program, const std::wstring& config,
                                                         const std::string& sid, const std::string& account,
                                                         Undo& undo) {
  std::wstring folder = config.substr(0, config.find_last_of(L"\\/"));
  if (folder.empty() || folder.back() == L':') folder += L'\\';
  const FileGrant grants[] = {{folder, Grant::ModifyFolder}, {config, Grant::Read}, {program, Grant::ReadExecute}};
  std::vector<std::string> lines;
  for (const auto& grant : grants) {
    auto [line, err] = GrantAccount(grant, sid, account, undo);
    if (err) return {{}, err};
    lines.push_back(line);
  }
  return {lines, {}};
}
}  // namespace
}  // namespace win

base::Result<InstalledService> InstallService(const ServiceInstall& install) {
  auto [config, configErr] = win::FullPath(win::Widen(install.configPath));
  if (configErr) return {{}, configErr};
  auto [program, programErr] = win::ProgramPath();
  if (programErr) return {{}, programErr};
  // The registered command line is expanded like a REG_EXPAND_SZ value.
  for (const std::wstring& path : {program, config}) {
    if (path.find(L'%') != std::wstring::npos) {
      return {{}, base::Error(base::Format(win::kMsgPercentInPath, {win::Narrow(path)}))};
    }
  }
  auto [sid, sidErr] = ServiceAccountSid(install);
  if (sidErr) return {{}, sidErr};
  if (base::Error err = win::CheckEventSourceFree(install.name, program)) return {{}, err};
  const std::wstring name = win::Widen(install.name);
  const std::wstring commandLine = L"\"" + program + L"\" -service " + name + L" -config \"" + config + L"\"";
  const std::wstring startName = win::ServiceStartName(install);

  win::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (manager.Get() == nullptr) return {{}, win::CallError("OpenSCManager", ::GetLastError())};
  const DWORD startType = install.start == ServiceStart::Manual ? SERVICE_DEMAND_START : SERVICE_AUTO_START;
  win::ServiceHandle service(::CreateServiceW(
      win::sc(manager), name.c_str(), name.c_str(), SERVICE_CHANGE_CONFIG | SERVICE_START | DELETE | WRITE_DAC,
      SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr, nullptr,
      startName.empty() ? nullptr : startName.c_str(), nullptr));
  if (service.Get() == nullptr) return {{}, win::CallError("CreateService", ::GetLastError())};
  // Half a registration is worse than none: each step done is undone on a
  // later failure, the service itself last.
  win::Undo undo;
  undo.Add([&] { ::DeleteService(win::sc(service)); });

  InstalledService installed{win::Narrow(commandLine), {}, {}};
  if (base::Error err = win::ConfigureService(win::sc(service), install, installed.skipped)) return {{}, err};
  if (base::Error err = win::admitControlsToAdministratorsOnly(win::sc(service))) return {{}, err};
  if (install.account != ServiceAccount::LocalSystem) {
    auto [lines, err] = win::grantServiceFiles(program, config, sid, win::Narrow(startName), undo);
    if (err) return {{}, err};
    installed.grants = lines;
  }
  if (base::Error err = win::AddEventSource(install.name, program)) return {{}, err};
  undo.Dismiss();
  return {installed, {}};
}

base::Error UninstallService(const std::string& name) {
  win::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.Get() == nullptr) return win::CallError("OpenSCManager", ::GetLastError());
  win::ServiceHandle service(
      ::OpenServiceW(win::sc(manager), win::Widen(name).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (service.Get() == nullptr) return win::CallError("OpenService", ::GetLastError());
  if (base::Error err = win::stopAndWait(win::sc(service))) return err;
  if (!::DeleteService(win::sc(service))) return win::CallError("DeleteService", ::GetLastError());
  auto [program, programErr] = win::ProgramPath();
  if (programErr) return programErr;
  return win::RemoveEventSource(name, program);
}
}  // namespace platform
