#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/observer/run_observer.h"

namespace state {
using Clock = std::chrono::system_clock;

// What the state file and the metrics tell of a running korvalen.
struct Snapshot {
  // korvalen itself.
  std::int64_t pid = 0;
  std::string version;
  Clock::time_point startedAt;
  std::string config;   // the configuration file, absolute
  std::string service;  // the service's name; empty when run from a console
  std::string folder;   // korvalen's folder, absolute: the metrics' label

  // The child: "running", "waiting", "stopping" or "stopped".
  struct Child {
    std::string state = "stopped";
    std::int64_t pid = 0;  // 0 while none runs
    std::optional<Clock::time_point> startedAt;
    std::int64_t launch = 0;  // how many launches so far
  } child;

  // Restarts by kind, in the order of kr::RestartKind.
  std::array<std::int64_t, 6> restarts{};
  kr::WindowUse window;

  struct End {
    std::optional<std::int64_t> code;  // none: the run could not be waited for
    std::string error;                 // then why
    std::string analysis;
    Clock::time_point at;
    double ranSeconds = 0;
  };
  std::optional<End> lastEnd;

  struct Wait {
    Clock::time_point until;
    std::string reason;  // "restart_delay" or "launch_failed"
  };
  std::optional<Wait> wait;

  // How supervision ended, once it has: "requested", "restart_limit" or
  // "stop_exit_code", and that code.
  struct Stop {
    std::string cause;
    std::optional<std::int64_t> code;
  };
  std::optional<Stop> stop;

  // The health checks, in the order of their keys; none without checks.
  struct Check {
    // "http", "tcp", "command", "memory" or "silence": the files' key, the
    // same in every language, and what it aims at (empty for the last two).
    std::string kind;
    std::string target;
    std::optional<bool> healthy;  // none: not yet run in this run
    std::int64_t failures = 0;    // consecutive, in this run
    std::string lastFailure;    // empty before the run's first failure
    std::optional<std::int64_t> memoryBytes;  // memory: the tree's last sample
  };
  std::vector<Check> health;

  std::int64_t logWriteFailures = 0;
  std::int64_t consoleLinesDropped = 0;

  // When the file was written: what a reader of a korvalen gone since
  // shows as the time of the record.
  std::optional<Clock::time_point> writtenAt;
};

// The names of the restart kinds as the files write them, in the order of
// kr::RestartKind.
inline constexpr std::array<std::string_view, 6> kRestartKinds = {"soft",     "hard",      "health",
                                                                  "operator", "scheduled", "reload"};

// The state file's text: one JSON object, keys in snake_case, times in
// local RFC 3339, ending with a line feed.
std::string StateText(const Snapshot& snapshot);
}  // namespace state
