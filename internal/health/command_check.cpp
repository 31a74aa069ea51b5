#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "internal/base/format.h"
#include "internal/health/checks.h"
#include "internal/kr/command.h"
#include "internal/platform/platform.h"

namespace health {
namespace {
constexpr const char* kMsgNotStarted = "не запускается: %v";
constexpr const char* kMsgTooLong = "не завершилась за %v";
constexpr const char* kMsgExitStatus = "код завершения %d";
constexpr const char* kChildPidVariable = "KORVALEN_CHILD_PID=";
// How long the output is still read once the command has exited: what it
// printed last is in the pipe by then. A process it left behind that holds
// the streams open is cut off after this, never waited for.
constexpr std::chrono::milliseconds kStreamsAfterExit{250};

class CommandCheck : public Check {
 public:
  explicit CommandCheck(CommandCheckSettings settings) : settings(std::move(settings)), name(CommandCheckName(this->settings.command, this->settings.args)) {}

  const std::string& Name() const override { return name; }

  // Like the stop command: our directory, a hidden window, its own tree
  // (a kill ends what it started too), the child's id in its environment.
  Finding Run(const Child& child, std::stop_token stop) override {
    if (!writers.out) writers = settings.makeWriters();
    std::stop_source kill;
    std::stop_callback killOnStop(stop, [&kill] { kill.request_stop(); });
    const platform::LaunchRequest request{settings.command, settings.args, "", true, true, true,
                                          {kChildPidVariable + std::to_string(child.pid)}, settings.environment};
    auto [command, launchErr] =
        kr::Command::Start(request, *writers.out, *writers.err, kill.get_token(), kStreamsAfterExit);
    if (launchErr) return Finding::Failed(base::Format(kMsgNotStarted, {launchErr.Text()}));

    // The command's own wait blocks without a limit: the timeout has a
    // thread for as long as the command runs.
    std::atomic<bool> tooLong = false;
    std::jthread timer([&, deadline = std::chrono::steady_clock::now() + settings.timeout](std::stop_token ended) {
      std::mutex mu;
      std::condition_variable_any wake;
      std::unique_lock lock(mu);
      wake.wait_until(lock, ended, deadline, [] { return false; });
      if (ended.stop_requested()) return;
      tooLong = true;
      kill.request_stop();
    });
    const kr::CommandEnd end = command->Wait();
    timer.request_stop();
    timer.join();
    writers.Flush();
    // A kill that came after the command had ended on its own changes
    // nothing: its own end is the finding.
    if (end.killed && !tooLong) return Finding::Canceled();
    if (end.killed) return Finding::Failed(base::Format(kMsgTooLong, {base::FormatSpan(settings.timeout)}));
    if (end.exitStatus) return Finding::Failed(base::Format(kMsgExitStatus, {std::to_string(*end.exitStatus)}));
    if (end.err) return Finding::Failed(end.err.Text());
    return Finding::Passed();
  }

 private:
  const CommandCheckSettings settings;
  const std::string name;
  kr::LineWriters writers;  // made at the first run, kept for the others
};
}  // namespace

std::string CommandCheckName(const std::string& command, const std::vector<std::string>& args) {
  return base::Format("command %s %v", {command, base::FormatList(args)});
}

std::unique_ptr<Check> NewCommandCheck(CommandCheckSettings settings) {
  return std::make_unique<CommandCheck>(std::move(settings));
}
}  // namespace health
