#pragma once
// Helpers shared by the platform layer's test files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/platform/platform.h"
#include "test/child.h"

#ifdef _WIN32
#include <chrono>
#else
#include <unistd.h>

#include <fstream>
#endif

namespace platform_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    root = std::filesystem::temp_directory_path() / ("korvalen-platform-" + std::to_string(random()));
    std::filesystem::create_directories(root);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The UTF-8 path of `name` inside the directory; the directory itself for "".
  std::string Path(const std::string& name = "") const {
    const auto path = (name.empty() ? root : root / std::filesystem::u8path(name)).u8string();
    return std::string(path.begin(), path.end());
  }

 private:
  std::filesystem::path root;
};

// The test binary acting out `steps`.
inline platform::LaunchRequest ChildRequest(const std::vector<std::string>& steps) {
  platform::LaunchRequest request;
  request.program = testing_child::SelfPath();
  request.args = testing_child::ChildArgs(steps);
  return request;
}

// Reads until the end of the stream; a read error fails the test.
inline std::string ReadAll(platform::Stream& stream) {
  std::string all;
  char buffer[4096];
  for (;;) {
    auto [n, err] = stream.Read(buffer, sizeof buffer);
    EXPECT_FALSE(err) << err.Text();
    if (err || n == 0) return all;
    all.append(buffer, n);
  }
}

// Reads until what arrived ends with `tail`, or the stream ends.
inline std::string ReadUntil(platform::Stream& stream, const std::string& tail) {
  std::string all;
  char buffer[4096];
  while (all.size() < tail.size() || all.compare(all.size() - tail.size(), tail.size(), tail) != 0) {
    auto [n, err] = stream.Read(buffer, sizeof buffer);
    EXPECT_FALSE(err) << err.Text();
    if (err || n == 0) break;
    all.append(buffer, n);
  }
  return all;
}

struct Finished {
  std::string out, err;
  base::Result<std::uint32_t> status;
};

// Both streams read to their end on two threads (so neither pipe fills up
// while the other is read), then the wait.
inline Finished ReadBothAndWait(platform::Launched& launched) {
  Finished finished;
  std::thread errReader([&] { finished.err = ReadAll(*launched.stderrStream); });
  finished.out = ReadAll(*launched.stdoutStream);
  errReader.join();
  finished.status = launched.process->Wait();
  return finished;
}

// Launches and runs to the end; a failed launch fails the test.
inline Finished RunToEnd(const platform::LaunchRequest& request) {
  auto [launched, err] = platform::Launch(request, {});
  EXPECT_FALSE(err) << err.Text();
  if (err) return {};
  return ReadBothAndWait(launched);
}

// Lets a test wait until another thread sits blocked in a system call, so
// that what it does next meets a blocked call, not one yet to begin. The
// other thread takes its tag first thing, then makes the call.
#ifdef _WIN32
using ThreadTag = int;
inline ThreadTag CurrentThreadTag() { return 1; }
// No cheap way to see another thread's state here: a pause has to do.
inline void WaitUntilBlocked(ThreadTag) { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }
#else
using ThreadTag = pid_t;
inline ThreadTag CurrentThreadTag() { return ::gettid(); }
// Until the kernel reports the thread sleeping ("S" in its stat line).
inline void WaitUntilBlocked(ThreadTag tid) {
  const std::string statPath = "/proc/self/task/" + std::to_string(tid) + "/stat";
  for (;;) {
    std::string stat;
    std::getline(std::ifstream(statPath), stat);
    const auto close = stat.rfind(") ");
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') return;
    std::this_thread::yield();
  }
}
#endif

}  // namespace platform_test
