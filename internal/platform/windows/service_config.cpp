/*
 * Finishes the setup of a service that already exists and gives its account access to files.
 * ConfigureService gathers the settings that apply to this install and hands them one by one to
 * apply, which notes those the system does not know and stops at other failures; settings made
 * before a failure stay in place. GrantAccount works apart from that: it rewrites one path's
 * access list and leaves the way back in the caller's undo list.
 */
#include "internal/platform/windows/service_config.h"

#include <windows.h>

#include "internal/base/format.h"
#include "internal/platform/windows/cmdline.h"
#include "internal/platform/windows/common.h"

namespace platform::win {
namespace {
constexpr const char* kMsgSkipped = "Настройка службы «%s» (%s) не поддерживается системой и пропущена";
constexpr const char* kMsgGrantFolder = "Права на изменение папки %s выданы %s";
constexpr const char* kMsgGrantRead = "Права на чтение файла %s выданы %s";
constexpr const char* kMsgGrantRun = "Права на чтение и запуск файла %s выданы %s";

// Restarts after a crash or a kill: soon, later, then every minute; the
// count of failures starts again after a day without one.
constexpr DWORD kResetAfterSeconds = 24 * 60 * 60;
// The manager repeats the last entry for further failures: the fourth in a row also waits 60 000
// ms.
constexpr DWORD kRestartAfterMs[] = {10'000, 30'000, 60'000};

// The info pointer is not owned and must point to the structure that the code calls for, since the
// compiler cannot check the pair. It has to stay valid until apply has run.
struct Setting {
  const char* name;
  const char* level;
  DWORD code;
  void* info;
};

base::Error apply(SC_HANDLE service, const Setting& setting, std::vector<std::string>& skipped) {
  if (::ChangeServiceConfig2W(service, setting.code, setting.info)) return {};
  const DWORD code = ::GetLastError();
  // An invalid level means that this system lacks the setting, so the install goes on and the
  // caller gets a line to show.
  if (code != ERROR_INVALID_LEVEL) return CallError(std::string("ChangeServiceConfig2 ") + setting.level, code);
  skipped.push_back(base::Format(kMsgSkipped, {setting.name, setting.level}));
  return {};
}
}  // namespace

ServiceHandle::~ServiceHandle() {
  if (handle != nullptr) ::CloseServiceHandle(static_cast<SC_HANDLE>(handle));
}

base::Error ConfigureService(void* handle, const ServiceInstall& install, std::vector<std::string>& skipped) {
  auto* service = static_cast<SC_HANDLE>(handle);
  std::vector<std::string> application{install.command};
  application.insert(application.end(), install.args.begin(), install.args.end());
  std::wstring description = Widen("korvalen: " + ComposeCommandLine(application));
  SERVICE_DESCRIPTIONW describe{description.data()};

  SC_ACTION actions[std::size(kRestartAfterMs)];
  for (std::size_t i = 0; i < std::size(kRestartAfterMs); ++i) actions[i] = {SC_ACTION_RESTART, kRestartAfterMs[i]};
  // The null reboot message and command leave those two values unchanged. Restart actions also
  // require the service handle to have the right to start the service.
  SERVICE_FAILURE_ACTIONSW failure{kResetAfterSeconds, nullptr, nullptr, static_cast<DWORD>(std::size(actions)),
                                   actions};
  // Only a service that ends without reporting its stop is restarted: one
  // that reports a failure code (the restart limit, a stop code, a refused
  // configuration) meant to stop.
  SERVICE_FAILURE_ACTIONS_FLAG onlyCrashes{FALSE};
  // Puts the service's own SID into its process token, so that rights granted to that SID take
  // effect.
  SERVICE_SID_INFO sidType{SERVICE_SID_TYPE_UNRESTRICTED};
  SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};

  std::vector<Setting> settings = {
      {"описание", "SERVICE_CONFIG_DESCRIPTION", SERVICE_CONFIG_DESCRIPTION, &describe},
      {"действия при сбое", "SERVICE_CONFIG_FAILURE_ACTIONS", SERVICE_CONFIG_FAILURE_ACTIONS, &failure},
      {"действия при сбое без аварийного завершения", "SERVICE_CONFIG_FAILURE_ACTIONS_FLAG",
       SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onlyCrashes},
  };
  if (install.account != ServiceAccount::LocalSystem) {
    settings.push_back({"тип SID службы", "SERVICE_CONFIG_SERVICE_SID_INFO", SERVICE_CONFIG_SERVICE_SID_INFO, &sidType});
  }
  if (install.start == ServiceStart::Delayed) {
    settings.push_back(
        {"отложенный запуск", "SERVICE_CONFIG_DELAYED_AUTO_START_INFO", SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed});
  }
  for (const auto& setting : settings) {
    if (base::Error err = apply(service, setting, skipped)) return err;
  }
  return {};
}

base::Result<std::string> GrantAccount(const FileGrant& grant, const std::string& sid, const std::string& account,
                                       Undo& undo) {
  const std::string path = Narrow(grant.path);
  auto [before, readErr] = DaclSddl(path);
  if (readErr) return {"", readErr};
  auto [after, grantErr] = GrantedSddl(before, sid, grant.grant);
  if (grantErr) return {"", grantErr};
  if (base::Error err = SetDaclSddl(path, after)) return {"", err};
  // Added only after the write succeeded, so a failed grant leaves nothing to undo. The old list
  // is captured by value and put back whole, rather than the new entry being taken out.
  undo.Add([path, before] { SetDaclSddl(path, before); });
  const char* line = grant.grant == Grant::ModifyFolder ? kMsgGrantFolder
                     : grant.grant == Grant::Read       ? kMsgGrantRead
                                                        : kMsgGrantRun;
  return {base::Format(line, {path, account}), {}};
}
}  // namespace platform::win
