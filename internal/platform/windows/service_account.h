#pragma once
#include <string>

#include "internal/base/error.h"
#include "internal/platform/service.h"

// The accounts a korvalen service may run as, as the service manager and
// the security descriptors name them.
namespace platform::win {

// The name CreateService takes; empty for LocalSystem, the manager's default.
std::wstring ServiceStartName(const ServiceInstall& install);

// The SID of the virtual account NT SERVICE\<service>: S-1-5-80- and the
// SHA-1 of the upper-cased name in UTF-16LE as five 32-bit little-endian
// numbers, as the system derives it (no lookup, so it is known before the
// service exists).
base::Result<std::string> VirtualAccountSid(const std::string& service);

}  // namespace platform::win
