#include "internal/kr/command.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "internal/kr/task_threads.h"

namespace kr {
namespace {
// A copying thread's buffer; the two threads of a run hold one each.
constexpr std::size_t kCopyBufferBytes = 32768;
// The one buffer of a watched run: a whole pipe (Linux's default capacity),
// so a child that writes faster than we copy costs one wait and one read per
// pipeful, as a copying thread's reads do.
constexpr std::size_t kWatchedBufferBytes = 65536;
}

// The output is copied one of two ways. With a run watch (Linux), the thread
// that waits copies both streams itself, so a run costs no thread hand-offs;
// else each stream has a task on a copying thread.
struct Command::State {
  platform::Launched launched;
  base::Writer& out;
  base::Writer& err;
  std::mutex mu;
  std::condition_variable copiesDone;
  int copiesRunning = 0;                 // copying tasks not yet back in their pool
  base::Error copyError;                 // the first of the two streams'
  bool waitDone = false;                 // the watcher must not kill after this
  bool cancelled = false;                // the watcher ran before waitDone
  base::Error watcherResult;
  std::optional<std::chrono::milliseconds> streamGrace;
  std::optional<std::stop_callback<std::function<void()>>> watcher;

  // One stream being copied: a write error is kept as the run's copy error,
  // but reading goes on: closing the pipe would make the child's next write
  // fail (on POSIX kill it with SIGPIPE) for a problem of our output. The log
  // file keeps its own failures to itself.
  struct Copy {
    platform::Stream& stream;
    base::Writer& writer;
    bool writeFailed = false;
    bool ended = false;
  };

  // With a watch: both copies, read on the thread that waits.
  struct WatchedCopies {
    Copy out, err;
    std::unique_ptr<char[]> buffer{new char[kWatchedBufferBytes]};
  };
  std::optional<WatchedCopies> watched;

  State(platform::Launched launched, base::Writer& out, base::Writer& err)
      : launched(std::move(launched)), out(out), err(err) {
    if (this->launched.watch) {
      watched.emplace(WatchedCopies{Copy{*this->launched.stdoutStream, out}, Copy{*this->launched.stderrStream, err}});
    }
  }

  void noteCopyError(base::Error error) {
    std::lock_guard lock(mu);
    if (!copyError) copyError = std::move(error);
  }

  // One read and its write; marks the copy ended at the stream's end.
  void copyOnce(Copy& copy, char* buffer, std::size_t capacity) {
    auto [n, readErr] = copy.stream.Read(buffer, capacity);
    if (readErr) noteCopyError(std::move(readErr));
    if (readErr || n == 0) {
      copy.ended = true;
      return;
    }
    auto result = copy.writer.Write(std::string_view(buffer, n));
    if (result.err && !copy.writeFailed) {
      copy.writeFailed = true;
      noteCopyError(std::move(result.err));
    }
  }

  // A copying thread's task: the stream to its end.
  void copyToEnd(platform::Stream& stream, base::Writer& writer) {
    std::unique_ptr<char[]> buffer(new char[kCopyBufferBytes]);
    Copy copy{stream, writer};
    while (!copy.ended) copyOnce(copy, buffer.get(), kCopyBufferBytes);
  }

  // Runs once the copying thread is back in its pool, so the next run finds
  // it free. The last thing the task does with the state: once the count is
  // 0 the owner may destroy it.
  void copyDone() {
    std::lock_guard lock(mu);
    if (--copiesRunning == 0) copiesDone.notify_all();
  }

  void startCopyingThreads() {
    copiesRunning = 2;
    CopyingThreads().Run([this] { copyToEnd(*launched.stdoutStream, out); }, [this] { copyDone(); });
    CopyingThreads().Run([this] { copyToEnd(*launched.stderrStream, err); }, [this] { copyDone(); });
  }

  // With a watch: one read from each stream the watch found ready.
  void copyReady(const platform::RunWatch::Ready& ready) {
    WatchedCopies& c = *watched;
    if (ready.stdoutReady) copyOnce(c.out, c.buffer.get(), kWatchedBufferBytes);
    if (ready.stderrReady) copyOnce(c.err, c.buffer.get(), kWatchedBufferBytes);
  }

  // With a watch: copies what comes until the process has ended.
  void copyUntilProcessEnds() {
    for (;;) {
      const auto ready = launched.watch->Next(std::nullopt);
      copyReady(ready);
      if (ready.processEnded) return;
    }
  }

  // With a watch: the rest of both streams, until their ends or `deadline`,
  // after which what a grandchild still writes is cut off.
  void copyRest(std::optional<std::chrono::steady_clock::time_point> deadline) {
    while (!watched->out.ended || !watched->err.ended) {
      const auto ready = launched.watch->Next(deadline);
      if (!ready.stdoutReady && !ready.stderrReady) return;
      copyReady(ready);
    }
  }

  // Without a watch: waits for the copying threads, for at most the stream
  // grace once the process has ended.
  void awaitCopyingThreads(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mu);
    const auto allCopied = [&] { return copiesRunning == 0; };
    // A grandchild that inherited the child's stdout must not hold the
    // supervisor: after the grace its streams are cut off.
    if (deadline && !copiesDone.wait_until(lock, *deadline, allCopied)) {
      launched.stdoutStream->Abort();
      launched.stderrStream->Abort();
    }
    copiesDone.wait(lock, allCopied);
  }

  void kill() {
    std::lock_guard lock(mu);
    if (waitDone) return;
    const base::Error error = launched.process->Kill();
    watcherResult = error ? error.Wrap("exec: canceling Cmd") : base::Error("context canceled");
  }
};

base::Result<std::unique_ptr<Command>> Command::Start(const platform::LaunchRequest& request,
                                                      base::Writer& out, base::Writer& err,
                                                      std::stop_token cancel,
                                                      std::optional<std::chrono::milliseconds> streamGrace,
                                                      OnCancel onCancel) {
  auto [launched, launchErr] = platform::Launch(request, cancel);
  if (launchErr) return {nullptr, launchErr};
  auto state = std::make_unique<State>(std::move(launched), out, err);
  state->streamGrace = streamGrace;
  if (!state->watched) state->startCopyingThreads();
  State* s = state.get();
  std::unique_ptr<Command> command(new Command(std::move(state)));
  if (cancel.stop_possible()) {
    // Runs at once if the stop came between the launch and here.
    Command* c = command.get();
    s->watcher.emplace(cancel, [s, c, onCancel = std::move(onCancel)] {
      {
        std::lock_guard lock(s->mu);
        if (!s->waitDone) s->cancelled = true;
      }
      onCancel ? onCancel(*c) : c->Kill();
    });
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
  std::unique_lock lock(state->mu);
  state->copiesDone.wait(lock, [&] { return state->copiesRunning == 0; });
}

std::int64_t Command::Pid() const { return state->launched.process->Pid(); }

const base::Error& Command::TreeNotOwned() const { return state->launched.treeNotOwned; }

void Command::Kill() { state->kill(); }

base::Error Command::RequestStop(int signal) { return state->launched.process->RequestStop(signal); }

base::Result<std::int64_t> Command::TreeMemory() { return state->launched.process->TreeMemory(); }

CommandEnd Command::Wait() {
  State& s = *state;
  if (s.watched) s.copyUntilProcessEnds();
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

  if (s.watched) {
    s.copyRest(deadline);
  } else {
    s.awaitCopyingThreads(deadline);
  }

  std::lock_guard lock(s.mu);
  CommandEnd end;
  end.treeLeft = treeLeft;
  end.cancelled = s.cancelled;
  end.killed = static_cast<bool>(s.watcherResult);
  if (waitErr) {
    end.err = waitErr;
  } else if (status != 0) {
    end.exitStatus = status;
    end.bySignal = s.launched.process->DiedOfSignal();
  } else {
    end.err = s.watcherResult ? s.watcherResult : s.copyError;
  }
  return end;
}
}  // namespace kr
