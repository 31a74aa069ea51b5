#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace configs {
// One entry of application.environment, its references already expanded;
// no value removes the variable.
struct Variable {
  std::string Name;
  std::optional<std::string> Value;
  bool operator==(const Variable&) const = default;
};

// The completed configuration: made once by LoadConfig, read by the
// supervisor, never changed afterwards. Zero stands for an unset number and
// is replaced by the default before the record leaves LoadConfig.
struct Config {
  struct {
    std::string Command;
    std::vector<std::string> Args;
    std::string WorkingDirectory;
    std::string EmergencyStopCommand;
    std::vector<std::string> EmergencyStopArgs;
    // A stop, and the child's own end, take down everything the child
    // started (its process group; on Windows its job), not the child alone.
    bool KillProcessTree = true;
    std::string OutputEncoding;        // the child's code page; "utf-8": bytes unchanged
    // A stop first asks the child to end and kills it only after this many
    // seconds; 0 kills at once.
    std::int64_t StopTimeout = 0;
    std::string StopSignal;            // POSIX: the asking signal as written; empty: TERM
    std::string StopCommand;           // asks instead of the signal or Ctrl+Break
    std::vector<std::string> StopArgs;
    // Variables set (or removed) on top of korvalen's own for the child and
    // the stop and emergency stop commands, in the order written.
    std::vector<Variable> Environment;
  } Application;
  struct {
    std::int64_t Delay = 0;            // seconds
    std::int64_t MaxRestarts = 0;
    std::int64_t Window = 0;           // seconds
    std::int64_t SoftRestartCode = 0;
    // Seconds; 0: every hard restart waits Delay. Otherwise the wait doubles
    // after each run shorter than Window, up to this.
    std::int64_t MaxDelay = 0;
    // Exit statuses (as the run reports them, so never negative) with which
    // the child ends supervision instead of being restarted.
    std::vector<std::int64_t> StopExitCodes;
    // Local times at which the running child is restarted, as written:
    // "HH:MM" every day, or a weekday and the time ("Sun 03:30").
    std::vector<std::string> Schedule;
  } Restart;
  // Checks that find a child that runs but no longer works. None set: no
  // check runs and nothing of them exists.
  struct {
    std::string Http;                  // http://host:port/path
    std::string Tcp;                   // host:port
    std::string Command;               // passes when it exits 0 in time
    std::vector<std::string> Args;
    std::int64_t MemoryLimit = 0;      // MiB of the child's whole tree; 0: off
    std::int64_t Interval = 0;         // seconds between checks of a kind
    std::int64_t Timeout = 0;          // seconds one http, tcp or command check may take
    std::int64_t StartPeriod = 0;      // seconds after a launch whose failures do not count
    std::int64_t Failures = 0;         // consecutive failures of one kind that restart
    std::int64_t Silence = 0;          // seconds without a line that restart; 0: off
  } Health;
  struct {
    std::int64_t MaxSize = 0;          // megabytes
    std::int64_t MaxBackups = 0;
    std::int64_t MaxAge = 0;           // days
    bool Compress = false;
    // Where the metrics are written, made absolute against korvalen's
    // folder; empty: none are.
    std::string MetricsFile;
  } Logging;
  // What the file says that loading let pass (a key given twice, a key no
  // section knows), as lines the run loop and -check show after the banner.
  std::vector<std::string> Warnings;
};

// Reads the YAML file at configPath (relative to the current directory; an
// empty path names no file), converts it, refuses a configuration without a
// command and fills in the defaults. Every failure is an error text; nothing
// is printed here.
base::Result<Config> LoadConfig(const std::string& configPath);
}  // namespace configs
