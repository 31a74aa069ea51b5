// Registering and removing korvalen's Windows service.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <string>

#include "internal/base/format.h"
#include "internal/platform/windows/common.h"
#include "internal/platform/windows/paths.h"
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

constexpr const char* kMsgDescription = "korvalen: следит за приложением из конфигурации %s";
constexpr const char* kMsgPercentInPath =
    "путь %s содержит знак %%: диспетчер служб подставил бы вместо %%ИМЯ%% переменную окружения, и служба не нашла бы файл";
constexpr const char* kMsgNotStopped = "служба не остановилась за %s мс без продвижения";

// Polling the status while a stop is under way: often enough for a prompt
// answer, rarely enough to leave the manager alone.
constexpr DWORD kPollMin = 100;
constexpr DWORD kPollMax = 1000;

class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle(handle) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    if (handle != nullptr) ::CloseServiceHandle(handle);
  }
  SC_HANDLE Get() const { return handle; }

 private:
  SC_HANDLE handle;
};

// Waits for the service to reach STOPPED, asking it to stop whenever it can
// take the request (one that is still starting cannot yet). Gives up only
// when the service stops making progress for longer than it promised.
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
}  // namespace
}  // namespace win

base::Result<std::string> InstallService(const std::string& name, const std::string& configPath) {
  auto [config, configErr] = win::FullPath(win::Widen(configPath));
  if (configErr) return {"", configErr};
  auto [program, programErr] = win::ProgramPath();
  if (programErr) return {"", programErr};
  // The registered command line is expanded like a REG_EXPAND_SZ value.
  for (const std::wstring& path : {program, config}) {
    if (path.find(L'%') != std::wstring::npos) {
      return {"", base::Error(base::Format(win::kMsgPercentInPath, {win::Narrow(path)}))};
    }
  }
  const std::wstring wideName = win::Widen(name);
  const std::wstring commandLine = L"\"" + program + L"\" -service " + wideName + L" -config \"" + config + L"\"";

  win::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (manager.Get() == nullptr) return {"", win::CallError("OpenSCManager", ::GetLastError())};
  win::ServiceHandle service(::CreateServiceW(manager.Get(), wideName.c_str(), wideName.c_str(),
                                              SERVICE_CHANGE_CONFIG | DELETE | WRITE_DAC, SERVICE_WIN32_OWN_PROCESS,
                                              SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(),
                                              nullptr, nullptr, nullptr, nullptr, nullptr));
  if (service.Get() == nullptr) return {"", win::CallError("CreateService", ::GetLastError())};
  std::wstring description = win::Widen(base::Format(win::kMsgDescription, {win::Narrow(config)}));
  SERVICE_DESCRIPTIONW info{description.data()};
  if (!::ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &info)) {
    const DWORD code = ::GetLastError();
    // Half a registration is worse than none.
    ::DeleteService(service.Get());
    return {"", win::CallError("ChangeServiceConfig2", code)};
  }
  if (base::Error err = win::admitControlsToAdministratorsOnly(service.Get())) {
    ::DeleteService(service.Get());
    return {"", err};
  }
  return {win::Narrow(commandLine), {}};
}

base::Error UninstallService(const std::string& name) {
  win::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.Get() == nullptr) return win::CallError("OpenSCManager", ::GetLastError());
  win::ServiceHandle service(
      ::OpenServiceW(manager.Get(), win::Widen(name).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (service.Get() == nullptr) return win::CallError("OpenService", ::GetLastError());
  if (base::Error err = win::stopAndWait(service.Get())) return err;
  if (!::DeleteService(service.Get())) return win::CallError("DeleteService", ::GetLastError());
  return {};
}
}  // namespace platform
