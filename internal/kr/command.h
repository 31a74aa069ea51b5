#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "internal/base/error.h"
#include "internal/base/writer.h"
#include "internal/platform/platform.h"

namespace kr {
// How a command ended. `exitStatus` is set only for an exit status other
// than 0 (the exit error, which outranks everything else); otherwise `err`
// holds the watcher's result, the copy error or the wait's failure, and
// neither set means a clean exit.
struct CommandEnd {
  std::optional<std::uint32_t> exitStatus;
  base::Error err;
  // Something of the owned tree was still alive when the stream grace ran
  // out; the run goes on without waiting for it.
  bool treeLeft = false;
  // The process died of a signal (POSIX): it did not end by itself.
  bool bySignal = false;
  // The watcher killed the process while it ran (a stop request).
  bool killed = false;
  // A stop was asked for (the watcher ran) before the end was seen: the
  // command was ended by whoever asked, whatever its code says.
  bool cancelled = false;
};

// One started command: its process, the two copying tasks that feed its
// output streams into the line writers, and the cancellation watcher.
class Command {
 public:
  // What the watcher does on a stop request, on the thread that made it; it
  // must not block for long. The default kills the process.
  using OnCancel = std::function<void(Command&)>;

  // Starts the command with stdout into `out` and stderr into `err`. With a
  // token that can stop, a stop request runs `onCancel` (the watcher).
  // `streamGrace` bounds the wait for an owned tree and for the output
  // streams once the process has ended; none waits for as long as anything
  // holds the streams open.
  static base::Result<std::unique_ptr<Command>> Start(const platform::LaunchRequest& request,
                                                     base::Writer& out, base::Writer& err,
                                                     std::stop_token cancel,
                                                     std::optional<std::chrono::milliseconds> streamGrace,
                                                     OnCancel onCancel = {});
  ~Command();

  std::int64_t Pid() const;
  // Why the child's tree is not owned though it was asked for; empty when it
  // is, or when it was not asked for.
  const base::Error& TreeNotOwned() const;
  // Waits for the process, its owned tree and both streams; called once.
  CommandEnd Wait();
  // Kills the process (its owned tree) unless Wait has already seen it end;
  // the watcher's result then reads "context canceled". From any thread.
  void Kill();
  // Asks the process to end (see platform::Process::RequestStop).
  base::Error RequestStop(int signal);
  // The memory of the process's tree now (see platform::Process::TreeMemory).
  base::Result<std::int64_t> TreeMemory();

 private:
  struct State;
  explicit Command(std::unique_ptr<State> state);
  std::unique_ptr<State> state;
};
}  // namespace kr
