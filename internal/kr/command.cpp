#include "internal/kr/command.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "internal/kr/task_threads.h"

namespace kr {
namespace {
constexpr std::size_t kCopyBufferBytes = 32768;
}

struct Command::State {
  platform::Launched launched;
  std::mutex mu;
  std::condition_variable copiesDone;
  int copiesRunning = 2;
  base::Error copyError;                 // the first of the two tasks'
  bool waitDone = false;                 // the watcher must not kill after this
  base::Error watcherResult;
  std::optional<std::chrono::milliseconds> streamGrace;
  std::optional<std::stop_callback<std::function<void()>>> watcher;

  void noteCopyError(base::Error err) {
    std::lock_guard lock(mu);
    if (!copyError) copyError = std::move(err);
  }

  // Reads the stream to its end. A write error is kept as the run's copy
  // error, but reading goes on: closing the pipe would make the child's next
  // write fail (on POSIX kill it with SIGPIPE) for a problem of our output.
  // The log file keeps its own failures to itself.
  void copy(platform::Stream& stream, base::Writer& writer) {
    std::unique_ptr<char[]> buffer(new char[kCopyBufferBytes]);
    bool writeFailed = false;
    for (;;) {
      auto [n, readErr] = stream.Read(buffer.get(), kCopyBufferBytes);
      if (readErr) {
        noteCopyError(std::move(readErr));
        break;
      }
      if (n == 0) break;
      auto result = writer.Write(std::string_view(buffer.get(), n));
      if (result.err && !writeFailed) {
        writeFailed = true;
        noteCopyError(std::move(result.err));
      }
    }
  }

  // Runs once the copying thread is back in its pool, so the next run finds
  // it free. The last thing the task does with the state: once the count is
  // 0 the owner may destroy it.
  void copyDone() {
    std::lock_guard lock(mu);
    if (--copiesRunning == 0) copiesDone.notify_all();
  }

  void waitForCopies() {
    std::unique_lock lock(mu);
    copiesDone.wait(lock, [&] { return copiesRunning == 0; });
  }

  void kill() {
    std::lock_guard lock(mu);
    if (waitDone) return;
    const base::Error err = launched.process->Kill();
    watcherResult = err ? err.Wrap("exec: canceling Cmd") : base::Error("context canceled");
  }
};

base::Result<std::unique_ptr<Command>> Command::Start(const platform::LaunchRequest& request,
                                                      base::Writer& out, base::Writer& err,
                                                      std::stop_token cancel,
                                                      std::optional<std::chrono::milliseconds> streamGrace,
                                                      OnCancel onCancel) {
  auto [launched, launchErr] = platform::Launch(request, cancel);
  if (launchErr) return {nullptr, launchErr};
  auto state = std::make_unique<State>();
  state->launched = std::move(launched);
  state->streamGrace = streamGrace;
  State* s = state.get();
  CopyingThreads().Run([s, &out] { s->copy(*s->launched.stdoutStream, out); }, [s] { s->copyDone(); });
  CopyingThreads().Run([s, &err] { s->copy(*s->launched.stderrStream, err); }, [s] { s->copyDone(); });
  std::unique_ptr<Command> command(new Command(std::move(state)));
  if (cancel.stop_possible()) {
    // Runs at once if the stop came between the launch and here.
    Command* c = command.get();
    s->watcher.emplace(cancel, [c, onCancel = std::move(onCancel)] { onCancel ? onCancel(*c) : c->Kill(); });
  }
  return {std::move(command), {}};
}

Command::Command(std::unique_ptr<State> state) : state(std::move(state)) {}

Command::~Command() {
  state->watcher.reset();
  {
    // Streams read to their end need no abort.
    std::lock_guard lock(state->mu);
    if (state->copiesRunning == 0) return;
  }
  for (auto* stream : {state->launched.stdoutStream.get(), state->launched.stderrStream.get()}) stream->Abort();
  state->waitForCopies();
}

std::int64_t Command::Pid() const { return state->launched.process->Pid(); }

const base::Error& Command::TreeNotOwned() const { return state->launched.treeNotOwned; }

void Command::Kill() { state->kill(); }

base::Error Command::RequestStop(int signal) { return state->launched.process->RequestStop(signal); }

CommandEnd Command::Wait() {
  State& s = *state;
  auto [status, waitErr] = s.launched.process->Wait();
  {
    std::lock_guard lock(s.mu);
    s.waitDone = true;
  }
  // Ends the watcher; blocks while a kill it started is still under way.
  s.watcher.reset();

  // The tree is gone before the run ends, so a next launch never finds a
  // port or a file still held by the last one's grandchild.
  bool treeLeft = false;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (s.streamGrace) deadline = std::chrono::steady_clock::now() + *s.streamGrace;
  if (deadline && !waitErr) treeLeft = !s.launched.process->AwaitTreeEnd(*deadline);

  {
    std::unique_lock lock(s.mu);
    const auto allCopied = [&] { return s.copiesRunning == 0; };
    if (deadline) {
      // A grandchild that inherited the child's stdout must not hold the
      // supervisor: after the grace its streams are cut off.
      if (!s.copiesDone.wait_until(lock, *deadline, allCopied)) {
        s.launched.stdoutStream->Abort();
        s.launched.stderrStream->Abort();
      }
    }
    s.copiesDone.wait(lock, allCopied);
  }

  std::lock_guard lock(s.mu);
  if (waitErr) return {std::nullopt, waitErr, treeLeft};
  if (status != 0) return {status, {}, treeLeft, s.launched.process->DiedOfSignal()};
  if (s.watcherResult) return {std::nullopt, s.watcherResult, treeLeft};
  return {std::nullopt, s.copyError, treeLeft};
}
}  // namespace kr
