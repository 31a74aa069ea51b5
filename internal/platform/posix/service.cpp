// No service manager that korvalen registers with here: a service manager
// starts korvalen as a plain program. The command line never offers the
// service options on this system, so these answer only a caller's mistake.
#include "internal/platform/service.h"

namespace platform {
namespace {
constexpr const char* kNoServices = "службы поддерживаются только в Windows";
}  // namespace

bool ServicesSupported() { return false; }

base::Result<std::string> ServiceAccountSid(const ServiceInstall&) { return {"", base::Error(kNoServices)}; }

base::Result<InstalledService> InstallService(const ServiceInstall&) { return {{}, base::Error(kNoServices)}; }

base::Result<std::vector<std::string>> ServiceFileExposures(const std::string&, bool, const std::string&) {
  return {{}, base::Error(kNoServices)};
}

base::Error UninstallService(const std::string&) { return base::Error(kNoServices); }

base::Error RunService(const std::string&, const std::string&, ServiceBody) { return base::Error(kNoServices); }

void SetServiceStopAllowance(std::chrono::milliseconds) {}

namespace {
class NoEventLog : public EventLogWriter {
 public:
  void Write(EventLevel, std::uint32_t, const std::vector<std::string>&) override {}
};
}  // namespace

std::unique_ptr<EventLogWriter> OpenEventWriter(const std::string&) { return std::make_unique<NoEventLog>(); }
}  // namespace platform
