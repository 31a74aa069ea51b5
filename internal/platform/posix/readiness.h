#pragma once

namespace platform::posix {
// Reads NOTIFY_SOCKET once and removes it from our environment, as the
// service manager's own client library does when asked to: only korvalen
// speaks for itself, and a child, stop command or emergency command that
// inherited the variable could send READY or STOPPING in its name. Called
// from Init, before any thread or child exists; later calls change nothing.
void TakeNotifySocket();
}  // namespace platform::posix
