#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/writer.h"
#include "internal/kr/command.h"
#include "internal/kr/line_writers.h"
#include "internal/kr/logger.h"
#include "internal/platform/platform.h"

namespace kr {
// The stop of one run's child when the configuration gives it time: the
// child is asked to end (a signal, Ctrl+Break, or the stop command), and
// killed only when the time is up, when the stop is asked for once more, or
// at once when the request cannot be made.
// Made by the run before the launch when stop_timeout is set. Begin runs on
// the thread that cancelled the stop context, KillNow on the signal
// listener's; Finish, on the run loop's thread once the child's Wait has
// returned.
class GracefulStop {
 public:
  struct Settings {
    std::chrono::nanoseconds timeout{};
    platform::StopSignal signal;
    std::string command;             // empty: the signal (Ctrl+Break on Windows)
    std::vector<std::string> args;
    std::chrono::milliseconds streamGrace{};  // for the stop command's output
    // The stop command's variables in place of ours (application.environment);
    // none: ours.
    std::shared_ptr<const std::vector<std::string>> environment{};
  };

  // `logger` is the supervisor's; the stop command prints through writers of
  // its own from `makeWriters`, stamped like the child's lines, so lines of
  // the two that come at the same time stay whole.
  GracefulStop(Settings settings, Logger& logger, MakeLineWriters makeWriters);
  ~GracefulStop();
  GracefulStop(const GracefulStop&) = delete;
  GracefulStop& operator=(const GracefulStop&) = delete;

  // Asks `child` to end and starts the clock. Does not block for long: the
  // wait for the deadline has a thread of its own. Called once.
  void Begin(Command& child);
  // The operator insists: the child (while it runs) and the stop command are
  // killed now. Nothing before Begin.
  void KillNow();
  // The child has ended: lets a running stop command finish, until the
  // deadline or KillNow, and waits for it. The destructor calls it too.
  void Finish();

 private:
  base::Error askWithCommand(std::int64_t pid);
  void awaitDeadline(std::chrono::steady_clock::time_point deadline);
  void awaitStopCommand();

  const Settings settings;
  Logger& logger;
  const MakeLineWriters makeWriters;

  std::mutex mu;
  std::condition_variable changed;
  Command* child = nullptr;       // guarded by mu; set by Begin
  bool childEnded = false;        // guarded by mu
  bool killed = false;            // guarded by mu: KillNow came
  bool stopCommandEnded = false;  // guarded by mu
  std::stop_source stopCommandKill;
  LineWriters stopCommandWriters;  // before stopCommand: outlives its copying
  std::unique_ptr<Command> stopCommand;
  std::thread stopCommandWaiter;
  std::thread timer;
};
}  // namespace kr
