#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/error.h"

// korvalen as a service of the system's service manager: registering and
// removing one, and running as one. Windows has it (windows/service.cpp);
// elsewhere every call fails (posix/service.cpp), and the command line never
// offers the options that lead here.
namespace platform {

// Whether this system has services that korvalen can be.
bool ServicesSupported();

// Registers service `name`: its own process, started automatically, run as
// `"<this program>" -service NAME -config "<configPath made absolute>"`, its
// description naming the configuration. Returns the command line registered;
// an error carries the system's message (not elevated, the name taken). A
// path with a % in it is refused: the manager would expand %NAME% in it.
base::Result<std::string> InstallService(const std::string& name, const std::string& configPath);

// The files a service runs over, checked before it is registered and again at
// each start: this program, the configuration file and its folder (which
// holds the log). One line for each that anyone besides SYSTEM,
// Administrators, TrustedInstaller and the service's own account may change,
// naming it, those accounts and the icacls command that fixes it; none when
// all is well. `asService`: this process is the service, so its account is
// the service's own; otherwise the service will run as LocalSystem, and the
// administrator installing it is trusted as well. An error when the rights
// of a file cannot be read.
base::Result<std::vector<std::string>> ServiceFileExposures(const std::string& configPath, bool asService);

// Stops service `name` if it runs, waits until it has stopped, and deletes it.
base::Error UninstallService(const std::string& name);

// The service's work: returns 0 after a stop that was asked for (or the
// child's own exit code 0 that ends supervision), otherwise a
// service-specific failure code that the service manager records.
using ServiceBody = std::function<std::uint32_t()>;

// Runs this process as service `name`, as the service manager started it.
// First makes the folder of `configPath` the current directory, then gives
// the process a console of its own without a window (so the child shares
// it), then calls `body` while the manager sees the service starting. The
// service counts as running from the moment the stop signals are subscribed
// (supervision has begun); a stop or a shutdown from the manager is then
// delivered as the terminate signal, and while the body winds down the
// manager is told it progresses. Logoff events never stop it. Fails at once,
// without calling `body`, when the process was not started by the manager.
base::Error RunService(const std::string& name, const std::string& configPath, ServiceBody body);

// How long a stop may take once asked for, for the manager's wait hint; called
// from the body once the configuration is known. Outside a service: nothing.
void SetServiceStopAllowance(std::chrono::milliseconds allowance);

}  // namespace platform
