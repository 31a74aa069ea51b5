#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

namespace platform::posix {
// Reads NOTIFY_SOCKET once and removes it from our environment, as the
// service manager's own client library does when asked to: only korvalen
// speaks for itself, and a child, stop command or emergency command that
// inherited the variable could send READY or STOPPING in its name. Called
// from Init, before any thread or child exists; later calls change nothing.
void TakeNotifySocket();

// The watchdog's interval from the values of WATCHDOG_USEC and WATCHDOG_PID
// (null: unset), for the process `ownPid`: a positive whole number of
// microseconds (at most a day), meant for us when no process is named.
// None otherwise.
std::optional<std::chrono::microseconds> ParseWatchdog(const char* usec, const char* pid, std::int64_t ownPid);
}  // namespace platform::posix
