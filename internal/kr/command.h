#pragma once
#include <chrono>
#include <cstdint>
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
};

// One started command: its process, the two copying tasks that feed its
// output streams into the line writers, and the cancellation watcher.
class Command {
 public:
  // Starts the command with stdout into `out` and stderr into `err`. With a
  // token that can stop, a stop request kills the process (the watcher).
  // `streamGrace` bounds the wait for the output streams once the process has
  // ended; none waits for as long as anything holds them open.
  static base::Result<std::unique_ptr<Command>> Start(const platform::LaunchRequest& request,
                                                     base::Writer& out, base::Writer& err,
                                                     std::stop_token cancel,
                                                     std::optional<std::chrono::milliseconds> streamGrace);
  ~Command();

  std::int64_t Pid() const;
  // Why the child's tree is not owned though it was asked for; empty when it
  // is, or when it was not asked for.
  const base::Error& TreeNotOwned() const;
  // Waits for the process and for both streams; called once.
  CommandEnd Wait();

 private:
  struct State;
  explicit Command(std::unique_ptr<State> state);
  std::unique_ptr<State> state;
};
}  // namespace kr
