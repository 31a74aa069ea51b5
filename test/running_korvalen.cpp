/*
 * Runs a live korvalen process for the end-to-end tests and lets them watch its output and files
 * while it works. One thread per pipe copies what the process prints into State, where a mutex
 * guards the text and a condition variable wakes a test that waits for a phrase. A run ends
 * through Wait, which collects the exit status and joins both threads; the destructor gets there
 * by killing first. The free functions at the end work on files instead, by rereading them and
 * counting matches, and share no state with the threads.
 */
#include "test/running_korvalen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/platform/platform.h"
#include "test/supervisor_run.h"

namespace supervisor_run {
struct Running::State {
  platform::Launched launched;
  std::mutex mu;
  std::condition_variable grew;
  std::string printed;
  std::string errText;
  bool ended = false;
  bool waited = false;
  std::uint32_t status = 0;
  std::thread outReader, errReader;
  std::size_t chunk = 65536;
  std::chrono::milliseconds gap{0};
  std::string closeAfter;  // the reader closes the pipe once this was read

  void readOut() {
    std::vector<char> buffer(chunk);
    for (bool first = true;; first = false) {
      // The pause stands for the reader's own work on what it read.
      if (!first && gap.count() > 0) std::this_thread::sleep_for(gap);
      // The read can block for long, so it comes before the lock; holding mu here would stall
      // Output and WaitFor.
      auto [n, err] = launched.stdoutStream->Read(buffer.data(), buffer.size());
      std::lock_guard lock(mu);
      if (err || n == 0) {
        ended = true;
        grew.notify_all();
        return;
      }
      printed.append(buffer.data(), n);
      // Searches the whole text so far, so a phrase split over two reads, "rea" then "dy", is
      // still found.
      if (!closeAfter.empty() && printed.find(closeAfter) != std::string::npos) {
        launched.stdoutStream.reset();
        ended = true;
      }
      grew.notify_all();
      if (ended) return;
    }
  }
  // Runs on its own thread, so a full standard error pipe cannot block korvalen while standard
  // output is left unread.
  void readErr() {
    char buffer[4096];
    for (;;) {
      auto [n, err] = launched.stderrStream->Read(buffer, sizeof buffer);
      if (err || n == 0) return;
      std::lock_guard lock(mu);
      errText.append(buffer, n);
    }
  }
};

Running::Running(const std::filesystem::path& dir, bool readOutput) : state(std::make_unique<State>()) {
  const auto u8 = dir.u8string();
  platform::LaunchRequest request{KorvalenPath(), {"-config", "config.yaml"}, std::string(u8.begin(), u8.end()),
                                  false, false};
  auto started = platform::Launch(request, {});
  if (started.err) {
    ADD_FAILURE() << "cannot start korvalen: " << started.err.Text();
    return;
  }
  state->launched = std::move(started.value);
  state->errReader = std::thread([s = state.get()] { s->readErr(); });
  if (readOutput) ReadOutput();
}

Running::~Running() {
  // Without a process no reader thread was started, so there is nothing to join.
  if (!state->launched.process) return;
  if (!state->waited) {
    Kill();
    Wait();
  }
}

std::int64_t Running::Pid() const { return state->launched.process ? state->launched.process->Pid() : 0; }

void Running::ReadOutput() {
  // Assigning to a std::thread that is still joinable ends the program, and two readers would
  // split the text between them.
  if (state->launched.process && !state->outReader.joinable()) {
    state->outReader = std::thread([s = state.get()] { s->readOut(); });
  }
}

// Needs a Running built with readOutput false: the reader sizes its buffer once, as it starts.
void Running::ReadOutputPaced(std::size_t chunk, std::chrono::milliseconds gap) {
  state->chunk = chunk;
  state->gap = gap;
  ReadOutput();
}

bool Running::CloseOutputAfter(const std::string& text) {
  {
    std::lock_guard lock(state->mu);
    state->closeAfter = text;
  }
  ReadOutput();
  std::unique_lock lock(state->mu);
  state->grew.wait_for(lock, std::chrono::minutes(2), [&] { return state->ended; });
  // Tells a close from an end: at the end of the pipe the reader leaves the stream in place.
  return state->launched.stdoutStream == nullptr;
}

bool Running::WaitFor(const std::string& text, int times, std::chrono::seconds limit) {
  std::unique_lock lock(state->mu);
  state->grew.wait_for(lock, limit, [&] { return state->ended || CountOf(state->printed, text) >= times; });
  // Counted again because the wait also stops at the end of output or at the limit.
  return CountOf(state->printed, text) >= times;
}

std::string Running::Output() {
  std::lock_guard lock(state->mu);
  return state->printed;
}

std::string Running::ErrText() {
  std::lock_guard lock(state->mu);
  return state->errText;
}

void Running::Kill() {
  if (state->launched.process && !state->waited) state->launched.process->Kill();
}

std::uint32_t Running::Wait() {
  if (!state->launched.process || state->waited) return state->status;
  // An unread pipe could fill up and block korvalen, and the wait below would then not return.
  ReadOutput();
  auto [status, err] = state->launched.process->Wait();
  EXPECT_FALSE(err) << err.Text();
  state->outReader.join();
  state->errReader.join();
  state->waited = true;
  state->status = status;
  return status;
}

namespace {
// Through the platform's own opening: on Windows it lets korvalen rename the
// file meanwhile, where a rotation would otherwise fail and lose lines.
std::string readAll(const std::filesystem::path& path) {
  const auto u8 = path.u8string();
  return platform::ReadWholeFile(std::string(u8.begin(), u8.end()), std::numeric_limits<std::int64_t>::max()).value;
}
}  // namespace

bool WaitForFile(const std::filesystem::path& path, const std::string& text, int times) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (CountOf(readAll(path), text) >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string ReadFile(const std::filesystem::path& path) { return readAll(path); }

std::string AllLogs(const std::filesystem::path& dir) {
  std::vector<std::string> backups;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The active korvalen.log has no dash after the name, so it is not picked up twice.
    if (name.starts_with("korvalen-") && name.ends_with(".log")) backups.push_back(name);
  }
  // Backup names carry their time, so they sort oldest first.
  std::sort(backups.begin(), backups.end());
  std::string all;
  for (const auto& name : backups) all += readAll(dir / name);
  return all + readAll(dir / "korvalen.log");
}

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  // Resumes behind each match, so overlaps do not count: "aa" occurs twice in "aaaa".
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}
}  // namespace supervisor_run
