#pragma once
#include <functional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/service.h"
#include "internal/platform/windows/service_grants.h"

// The steps of -install after the service is created: its further settings
// and the account's rights, each undone again if a later step fails.
namespace platform::win {

// Owns a service manager handle (SC_HANDLE, kept as void* here).
class ServiceHandle {
 public:
  explicit ServiceHandle(void* handle) : handle(handle) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle();
  void* Get() const { return handle; }

 private:
  void* handle;
};

// What was done so far, undone in reverse order when it goes unless dismissed.
class Undo {
 public:
  Undo() = default;
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  ~Undo() {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) (*step)();
  }
  void Add(std::function<void()> step) { steps.push_back(std::move(step)); }
  void Dismiss() { steps.clear(); }

 private:
  std::vector<std::function<void()>> steps;
};

// The description, the failure actions, and as asked the delayed start and
// the unrestricted service SID. A setting the system does not have
// (ERROR_INVALID_LEVEL) adds its line to `skipped`; any other failure is
// the error.
base::Error ConfigureService(void* service, const ServiceInstall& install, std::vector<std::string>& skipped);

struct FileGrant {
  std::wstring path;
  Grant grant;
};

// Gives `sid` (named `account` in the line) the grant on the file, and adds
// putting back the DACL it had to `undo`. The line names the path and the
// account.
base::Result<std::string> GrantAccount(const FileGrant& grant, const std::string& sid, const std::string& account,
                                       Undo& undo);

}  // namespace platform::win
