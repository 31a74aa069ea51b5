/*
 * Starts the built program for end-to-end tests and turns its output into text that can be
 * compared exactly. The builders make YAML in which the test binary plays the supervised
 * application. Run is RunWith with that YAML as config.yaml; RunWith fills a new directory,
 * launches the program there and drains both pipes on two threads while the optional callback
 * runs. The stdout thread and the callback's waiter share the text and the end flag under one
 * mutex. Lines are masked and the log read only after the process has ended and both threads are
 * joined.
 */
#include "test/supervisor_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "internal/platform/platform.h"
#include "test/child.h"

namespace supervisor_run {
namespace {
// A final line feed adds no empty line, and empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(Mask(line));
  return lines;
}

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  // Goes on behind each match, so "aa" counts once in "aaa". `part` must not be empty, or the
  // search would never move on.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}
}  // namespace

// The build hands us a host path; inside wine the host's root is drive Z:.
std::string KorvalenPath() {
  std::string path = KORVALEN_BINARY;
#ifdef _WIN32
  // "/b/korvalen.exe" becomes "Z:\b\korvalen.exe"; a path that starts with a drive letter stays as
  // it is.
  if (!path.empty() && path[0] == '/') {
    for (char& c : path) if (c == '/') c = '\\';
    path = "Z:" + path;
  }
#endif
  return path;
}

std::string FreshDirectory() {
  static std::atomic<int> counter{0};
  const auto base = std::filesystem::temp_directory_path() / "korvalen-e2e";
  for (;;) {
    auto dir = base / (std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                       std::to_string(counter++));
    std::error_code ec;
    // True only when this call made the directory; a name already taken leads to another try with
    // the next counter value.
    if (std::filesystem::create_directories(dir, ec)) return dir.string();
  }
}

std::string YamlQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Doubling is the only escape in a single-quoted YAML scalar: it's becomes 'it''s', and the
    // backslashes of Windows paths stay literal.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string ChildConfig(const std::vector<std::string>& steps, const std::string& application,
                        const std::string& rest) {
  std::string yaml = "application:\n  command: " + YamlQuote(testing_child::SelfPath()) + "\n  args:\n";
  // ChildArgs puts "--child" first, which makes the test binary act out the steps instead of
  // running its tests.
  for (const auto& arg : testing_child::ChildArgs(steps)) yaml += "    - " + YamlQuote(arg) + "\n";
  return yaml + application + rest;
}

std::string EmergencyConfig(const std::vector<std::string>& steps) {
  std::string yaml = "  emergency_stop_command: " + YamlQuote(testing_child::SelfPath()) + "\n  emergency_stop_args:\n";
  for (const auto& arg : testing_child::ChildArgs(steps)) yaml += "    - " + YamlQuote(arg) + "\n";
  return yaml;
}

std::string Mask(const std::string& line) {
  static const std::regex supervisorStamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  static const std::regex childStampMs(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
  static const std::regex childStamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
  static const std::regex pid(R"(PID: \d+)");
  static const std::regex duration(R"(после работы \S+$)");
  // The stamp patterns are anchored, so only a stamp at the start of the line is masked, and at
  // most one of them applies.
  std::string out = std::regex_replace(line, supervisorStamp, "<T> ");
  out = std::regex_replace(out, childStampMs, "<t.ms> ");
  out = std::regex_replace(out, childStamp, "<t> ");
  out = std::regex_replace(out, pid, "PID: <pid>");
  return std::regex_replace(out, duration, "после работы <d>");
}

std::vector<std::string> SupervisorLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    // The prefix is 15 characters long and contains the mask, so the lines must have gone through
    // Mask before.
    if (line.rfind("<T> [KORVALEN] ", 0) == 0) out.push_back(line.substr(15));
  }
  return out;
}

std::filesystem::path Utf8Path(const std::string& utf8) {
  // The char8_t string marks the bytes as UTF-8; Windows would read a plain one in its ANSI code
  // page.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

namespace {
void removeDirectory(const std::string& directory) {
  // With an error code, a directory that cannot be removed does not throw and fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(Utf8Path(directory), ignored);
}
}  // namespace

Outcome Run(const std::string& configYaml, const WhileRunning& whileRunning) {
  return RunWith(
      {"-config", "config.yaml"}, [&](const std::filesystem::path& dir) { WriteFile(dir / "config.yaml", configYaml); },
      whileRunning);
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

Outcome RunWith(const std::vector<std::string>& args, const std::function<void(const std::filesystem::path&)>& prepare,
                const WhileRunning& whileRunning) {
  Outcome outcome;
  const std::string directory = FreshDirectory();
  prepare(Utf8Path(directory));
  platform::LaunchRequest request{KorvalenPath(), args, directory, false, false};
  auto started = platform::Launch(request, {});
  if (started.err) {
    ADD_FAILURE() << "cannot start korvalen: " << started.err.Text();
    removeDirectory(directory);
    // The test is already marked as failed here, but goes on with an empty Outcome whose exit
    // status is 0.
    return outcome;
  }
  platform::Launched& launched = started.value;  // a plain reference: lambdas below capture it

  std::mutex mu;
  std::condition_variable grew;
  std::string printed;
  bool ended = false;
  // Both pipes need a reader of their own: a full one would block the program, and Wait would then
  // never return.
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      auto [n, readErr] = launched.stdoutStream->Read(buffer, sizeof buffer);
      std::lock_guard lock(mu);
      if (readErr || n == 0) {
        // Wakes a waiter whose text never came, so that it does not hang once the output has
        // ended.
        ended = true;
        grew.notify_all();
        return;
      }
      printed.append(buffer, n);
      grew.notify_all();
    }
  });
  std::thread readErr([&] {
    char buffer[4096];
    for (;;) {
      auto [n, readErr] = launched.stderrStream->Read(buffer, sizeof buffer);
      if (readErr || n == 0) return;
      outcome.errText.append(buffer, n);
    }
  });
  if (whileRunning) {
    whileRunning(launched.process->Pid(), WaitFor([&](const std::string& text, int times) {
      std::unique_lock lock(mu);
      // Counts in the whole output since the start, unmasked: to wait for a second "ready", ask
      // for 2 times, not for 1 again.
      grew.wait(lock, [&] { return ended || countOf(printed, text) >= times; });
    }));
  }
  auto [status, waitErr] = launched.process->Wait();
  // After the joins nothing else touches `printed` or `errText`, so both are used without the
  // lock.
  reader.join();
  readErr.join();
  EXPECT_FALSE(waitErr) << waitErr.Text();
  outcome.exitStatus = status;
  outcome.lines = splitLines(printed);
  const auto logPath = std::filesystem::path(directory) / "korvalen.log";
  outcome.logExists = std::filesystem::exists(logPath);
  {
    // A missing log reads as empty, which is why logExists is kept apart. The block closes the
    // file before the directory is removed, since Windows does not delete a file held open this
    // way.
    std::ifstream log(logPath, std::ios::binary);
    std::stringstream logText;
    logText << log.rdbuf();
    outcome.logLines = splitLines(logText.str());
  }
  removeDirectory(directory);
  return outcome;
}
}  // namespace supervisor_run
