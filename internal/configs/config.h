#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace configs {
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
  } Application;
  struct {
    std::int64_t Delay = 0;            // seconds
    std::int64_t MaxRestarts = 0;
    std::int64_t Window = 0;           // seconds
    std::int64_t SoftRestartCode = 0;
  } Restart;
  struct {
    std::int64_t MaxSize = 0;          // megabytes
    std::int64_t MaxBackups = 0;
    std::int64_t MaxAge = 0;           // days
    bool Compress = false;
  } Logging;
};

// Reads the YAML file at configPath (relative to the current directory; an
// empty path names no file), converts it, refuses a configuration without a
// command and fills in the defaults. Every failure is an error text; nothing
// is printed here.
base::Result<Config> LoadConfig(const std::string& configPath);
}  // namespace configs
