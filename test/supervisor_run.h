#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Runs the built korvalen program in a fresh directory of its own and
// collects what it printed, for the end-to-end tests.
namespace supervisor_run {

struct Outcome {
  std::vector<std::string> lines;     // standard output, stamps and numbers masked
  std::vector<std::string> logLines;  // korvalen.log, masked the same way
  std::uint32_t exitStatus = 0;
  std::string directory;              // where it ran (korvalen.log lies here)
};

// A YAML flow scalar that holds `text` exactly.
std::string YamlQuote(const std::string& text);

// A config whose child is the test binary acting out `steps`; `application`
// adds lines to that section (indented by two), `rest` adds other sections.
std::string ChildConfig(const std::vector<std::string>& steps, const std::string& application,
                        const std::string& rest);

// The emergency stop lines for the test binary acting out `steps`.
std::string EmergencyConfig(const std::vector<std::string>& steps);

// Starts korvalen with `configYaml` written to config.yaml in a new
// directory; `whileRunning` (if any) gets korvalen's pid and a function that
// blocks until a line containing the given text has been printed.
Outcome Run(const std::string& configYaml,
            const std::function<void(std::int64_t pid, const std::function<void(const std::string&)>& waitFor)>&
                whileRunning = {});

// Masks what changes from run to run: the two kinds of date stamp, process
// ids and durations.
std::string Mask(const std::string& line);

// Only the supervisor's own lines, in order.
std::vector<std::string> SupervisorLines(const std::vector<std::string>& lines);
}  // namespace supervisor_run
