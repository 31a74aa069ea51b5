#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

// The account an installed service runs as (Managed: a managed service
// account DOMAIN\name$). None of them takes a password.
enum class ServiceAccount { LocalSystem, LocalService, NetworkService, Virtual, Managed };
// When the system starts an installed service.
enum class ServiceStart { Auto, Delayed, Manual };

struct ServiceInstall {
  std::string name;
  std::string configPath;
  ServiceAccount account = ServiceAccount::LocalSystem;
  std::string managedAccount;  // for ServiceAccount::Managed
  ServiceStart start = ServiceStart::Auto;
  // The application, for the description the services console shows.
  std::string command;
  std::vector<std::string> args;
};

// The SID string of the account `install` names: the virtual account's is
// computed from the service's name, a managed account's is looked up (an
// error with the system's reason when it does not resolve).
base::Result<std::string> ServiceAccountSid(const ServiceInstall& install);

struct InstalledService {
  std::string commandLine;
  std::vector<std::string> grants;   // one line for each right given to the account
  std::vector<std::string> skipped;  // one line for each setting the system does not support
};

// Registers the service: its own process, run as `"<this program>" -service
// NAME -config "<configPath made absolute>"` under the account, started as
// asked, its description `korvalen: <command line of the application>`,
// restarted by the manager 10 s, 30 s and 60 s after a crash (the count
// forgotten after a day), and its event source in the Application log with
// this program as the message file. An account other than LocalSystem gets
// an unrestricted service SID, modify rights on the configuration's folder,
// read on the configuration and read and execute on this program. A failure
// undoes whatever was done; an error carries the system's message (not
// elevated, the name taken, an event source of that name that is another
// program's). A path with a % in it is refused: the manager would expand
// %NAME% in it.
base::Result<InstalledService> InstallService(const ServiceInstall& install);

// The files a service runs over, checked before it is registered and again at
// each start: this program, the configuration file and its folder (which
// holds the log). One line for each that anyone besides SYSTEM,
// Administrators, TrustedInstaller and the service's own account may change,
// naming it, those accounts and the icacls command that fixes it; none when
// all is well. `asService`: this process is the service, so its account is
// the service's own; otherwise the administrator installing it is trusted,
// and so is `installAccount` (the SID the service will run as). An error when
// the rights of a file cannot be read.
base::Result<std::vector<std::string>> ServiceFileExposures(const std::string& configPath, bool asService,
                                                            const std::string& installAccount = {});

// Stops service `name` if it runs, waits until it has stopped, and deletes it
// and its event source.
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

// The system's event log, written as the service's own event source. Writes
// that fail are dropped: the log file has everything anyway.
enum class EventLevel { Information, Warning, Error };
class EventLogWriter {
 public:
  virtual ~EventLogWriter() = default;
  // One event: its full message ID in korvalen.exe's message table and the
  // values for the text's %1..%n.
  virtual void Write(EventLevel level, std::uint32_t messageId, const std::vector<std::string>& inserts) = 0;
};
// Where there is no event log, or the source cannot be opened, a writer
// that writes nothing.
std::unique_ptr<EventLogWriter> OpenEventWriter(const std::string& source);

// How long a stop may take once asked for, for the manager's wait hint; called
// from the body once the configuration is known. Outside a service: nothing.
void SetServiceStopAllowance(std::chrono::milliseconds allowance);

}  // namespace platform
