#pragma once
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/service.h"

namespace configs {
// What the command line asks for: supervise in this process (the default),
// register or remove a system service, be that service as the service
// manager starts it, ask the korvalen running in a folder to restart its
// child now or to read its configuration again, show the state of the
// korvalen of a folder, check the configuration without starting
// anything, or tell which build this is.
enum class Mode { Run, Install, Uninstall, Service, Restart, Reload, Status, Check, Version };

using platform::ServiceAccount;
using platform::ServiceStart;

// The command line: the configuration file's path, for the service modes
// the service's name, for a request the folder of the korvalen asked.
struct Options {
  std::string configPath = "config.yaml";
  bool configGiven = false;  // -config was on the command line
  Mode mode = Mode::Run;
  std::string serviceName;  // the service modes only
  std::string dir = ".";    // -dir: the folder of -status, -restart and -reload
  bool json = false;        // Mode::Status: the state as JSON
  // -install's settings.
  ServiceAccount account = ServiceAccount::LocalSystem;
  std::string managedAccount;  // DOMAIN\name$, for ServiceAccount::Managed
  ServiceStart start = ServiceStart::Auto;
};

// What parsing decided: run with the options, or end at once with exitCode
// after printing stderrText (the usage text, and an error line before it).
struct ParsedOptions {
  Options options;
  std::optional<int> exitCode;
  std::string stderrText;
};

// Parses the arguments; args[0] is the program name, the rest follow it.
// `withService` defines -install, -uninstall and -service (where the system
// has services), and -account and -start, which only -install takes; without it they are unknown options like any other, and the
// usage text names -config alone.
ParsedOptions ParseOptions(const std::vector<std::string>& args, bool withService = false);

// Whether the service manager takes `name` as a service name. Stricter than
// the system: ASCII letters, digits, '.', '-' and '_', 1 to 256 of them, so
// the name also passes unquoted through sc, net and a command line.
bool IsSafeServiceName(const std::string& name);
}  // namespace configs
