#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// A korvalen left running in a directory of the test's choosing, for the
// end-to-end tests that act on it while it runs: a second one in the same
// folder, its log file deleted, its standard output left unread.
namespace supervisor_run {

class Running {
 public:
  // Starts korvalen with "-config config.yaml" in `dir`. Its standard output
  // is read from the start unless `readOutput` is false: then the pipe
  // stays unread until ReadOutput.
  explicit Running(const std::filesystem::path& dir, bool readOutput = true);
  // Kills korvalen if it still runs.
  ~Running();

  std::int64_t Pid() const;
  void ReadOutput();
  // Reads standard output as a slower process would: at most `chunk` bytes
  // at a time, with a pause of `gap` after each read.
  void ReadOutputPaced(std::size_t chunk, std::chrono::milliseconds gap);
  // Reads standard output until it holds `text`, then closes its read end,
  // as a reader that has seen enough does (`| head`); returns once it is
  // closed, false when korvalen ended first or `text` never came.
  bool CloseOutputAfter(const std::string& text);
  // Blocks until standard output holds `text` `times` times, korvalen has
  // ended or `limit` has passed; true when it does.
  bool WaitFor(const std::string& text, int times = 1, std::chrono::seconds limit = std::chrono::minutes(2));
  // What standard output and standard error have brought so far.
  std::string Output();
  std::string ErrText();
  // Kills korvalen (SIGKILL; on Windows TerminateProcess).
  void Kill();
  // Blocks until korvalen has ended and its output has been read to the end;
  // its exit status.
  std::uint32_t Wait();

 private:
  struct State;
  std::unique_ptr<State> state;
};

// Blocks until the file at `path` holds `text` at least `times` times, for
// up to a minute; true when it does.
bool WaitForFile(const std::filesystem::path& path, const std::string& text, int times = 1);

// The whole file, read without getting in the way of a rename by korvalen;
// empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Every file of `dir` whose name starts with "korvalen" and ends in ".log",
// the active one last, joined: what the log kept.
std::string AllLogs(const std::filesystem::path& dir);

// How often `part` occurs in `text`.
int CountOf(const std::string& text, const std::string& part);
}  // namespace supervisor_run
