#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/health/address.h"
#include "internal/health/check.h"
#include "internal/kr/line_writers.h"
#include "internal/platform/probes.h"

// The kinds of check, one file each: http_check.cpp, tcp_check.cpp,
// command_check.cpp, memory_check.cpp.
namespace health {

// A GET of `target`; passes on a final status line of 200 to 399 within
// `timeout`, which counts from the name's lookup (through `lookup`) on. The
// body is not read and a redirect is not followed.
std::unique_ptr<Check> NewHttpCheck(std::string url, HttpTarget target, std::chrono::nanoseconds timeout,
                                    platform::Lookup lookup = platform::SystemLookup);

// Passes when `endpoint` accepts a connection within `timeout`, the lookup
// of its name included.
std::unique_ptr<Check> NewTcpCheck(std::string written, Endpoint endpoint, std::chrono::nanoseconds timeout,
                                   platform::Lookup lookup = platform::SystemLookup);

struct CommandCheckSettings {
  std::string command;
  std::vector<std::string> args;
  std::chrono::nanoseconds timeout{};
  // Its variables in place of ours (application.environment); none: ours.
  std::shared_ptr<const std::vector<std::string>> environment;
  kr::MakeLineWriters makeWriters;  // its output is stamped with a tag of its own
};

// "command <program> [<args>]", how the log names the check.
std::string CommandCheckName(const std::string& command, const std::vector<std::string>& args);

// Runs the command as the stop command runs; passes when it exits 0 within
// the timeout, after which it is killed with its tree. It ends when the
// command exits, whatever still holds its output open.
std::unique_ptr<Check> NewCommandCheck(CommandCheckSettings settings);

// Samples the memory of the child's tree; fails above `limitMiB`.
std::unique_ptr<Check> NewMemoryCheck(std::int64_t limitMiB);

// "нет ответа за 5s": a check that the timeout ended.
std::string NoAnswerWithin(std::chrono::nanoseconds timeout);
}  // namespace health
