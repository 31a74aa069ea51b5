#pragma once
#include <signal.h>

namespace platform::posix {
// SIGINT, SIGTERM, SIGHUP and SIGUSR1, the signals korvalen takes as
// requests to stop, reload or restart, and the request signal of -signal.
const sigset_t& StopSignals();
}  // namespace platform::posix
