#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Runs the built korvalen program in a fresh directory of its own and
// collects what it printed, for the end-to-end tests.
namespace supervisor_run {

struct Outcome {
  std::vector<std::string> lines;     // standard output, stamps and numbers masked
  std::vector<std::string> logLines;  // korvalen.log, masked the same way
  std::string errText;                // standard error, unchanged
  bool logExists = false;             // whether korvalen.log was created
  std::uint32_t exitStatus = 0;
};

// The built program, as this system names it (inside wine a Z: path).
std::string KorvalenPath();

// A new, empty directory under the temporary folder.
std::string FreshDirectory();

// A YAML flow scalar that holds `text` exactly.
std::string YamlQuote(const std::string& text);

// A config whose child is the test binary acting out `steps`; `application`
// adds lines to that section (indented by two), `rest` adds other sections.
std::string ChildConfig(const std::vector<std::string>& steps, const std::string& application,
                        const std::string& rest);

// The emergency stop lines for the test binary acting out `steps`.
std::string EmergencyConfig(const std::vector<std::string>& steps);

// Blocks until korvalen has printed `text` `times` times, or has ended.
class WaitFor {
 public:
  explicit WaitFor(std::function<void(const std::string&, int)> wait) : wait(std::move(wait)) {}
  void operator()(const std::string& text, int times = 1) const { wait(text, times); }

 private:
  std::function<void(const std::string&, int)> wait;
};
using WhileRunning = std::function<void(std::int64_t pid, const WaitFor& waitFor)>;

// Starts korvalen with `configYaml` written to config.yaml in a new
// directory; `whileRunning` (if any) gets korvalen's pid and a WaitFor.
Outcome Run(const std::string& configYaml, const WhileRunning& whileRunning = {});

// A path inside the directory of a run, from its UTF-8 name.
std::filesystem::path Utf8Path(const std::string& utf8);

// Writes `content` to `path`, making its folders first.
void WriteFile(const std::filesystem::path& path, const std::string& content);

// Starts korvalen with `args` in a new directory, which `prepare` gets first
// to fill; the directory is removed afterwards. `whileRunning` as for Run.
Outcome RunWith(const std::vector<std::string>& args, const std::function<void(const std::filesystem::path& dir)>& prepare,
                const WhileRunning& whileRunning = {});

// Masks what changes from run to run: the two kinds of date stamp, process
// ids and durations.
std::string Mask(const std::string& line);

// Only the supervisor's own lines, in order.
std::vector<std::string> SupervisorLines(const std::vector<std::string>& lines);
}  // namespace supervisor_run
