#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "internal/base/format.h"
#include "internal/platform/platform.h"
#include "test/child.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#endif

namespace testing_child {
namespace {
std::string selfPath;

std::map<std::string, Step>& registeredSteps() {
  static std::map<std::string, Step> steps;
  return steps;
}

// What `subscribe` has seen, for `await`. Never destroyed: the taking
// thread may still call in while the script's exit runs. Once
// the script has ended nothing more is printed, since the exit destroys the
// standard output's writer.
struct Delivered {
  std::mutex mu;
  std::condition_variable arrived;
  std::vector<std::string> names;
  bool scriptEnded = false;
};
Delivered& delivered() {
  static Delivered* d = new Delivered;
  return *d;
}

std::string signalName(platform::Signal signal) {
  switch (signal) {
    case platform::Signal::Interrupt: return "interrupt";
    case platform::Signal::Terminate: return "terminated";
    case platform::Signal::Hangup: return "hangup";
    case platform::Signal::Restart: return "restart";
  }
  return "unknown";
}

// A thread of its own takes the signals, as the supervisor's listener does.
void subscribe() {
  std::thread([inbox = platform::SubscribeSignals()] {
    for (;;) {
      for (const platform::Signal signal : inbox->Take({}, std::nullopt)) {
        const std::string name = signalName(signal);
        Delivered& d = delivered();
        std::lock_guard lock(d.mu);
        if (d.scriptEnded) return;
        platform::Stdout().Write(name + "\n");
        d.names.push_back(name);
        d.arrived.notify_all();
      }
    }
  }).detach();
  platform::Stdout().Write("ready\n");
}

// False when NAME has not come within the time limit: the script then ends
// with what it saw on stderr, so a lost signal fails a test instead of
// hanging it.
bool await(const std::string& name) {
  Delivered& d = delivered();
  std::unique_lock lock(d.mu);
  const bool arrived = d.arrived.wait_for(lock, std::chrono::seconds(30), [&] {
    return std::find(d.names.begin(), d.names.end(), name) != d.names.end();
  });
  if (!arrived) {
    std::string seen;
    for (const auto& got : d.names) seen += " " + got;
    platform::Stderr().Write("await " + name + ": not delivered in 30 s; delivered:" + seen + "\n");
  }
  return arrived;
}

// How a grandchild is started: `leaves` takes it out of the child's tree on
// purpose (a new session; on Windows out of the job), with no standard
// handles of ours, so it neither dies with the tree nor holds its output.
struct Detach {
  bool leaves = false;
  bool keepsHandles = false;  // with `leaves`: our standard handles still
};

#ifdef _WIN32
std::wstring widen(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// One argument as the C run-time's command-line splitting reads it back.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Our standard handles are marked inheritable first: whoever started us may
// have passed them through a handle list without that mark.
long long spawnDetached(const std::vector<std::string>& args, Detach how) {
  std::wstring commandLine;
  for (const auto& arg : args) commandLine += (commandLine.empty() ? L"" : L" ") + quoteArgument(widen(arg));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  DWORD flags = 0;
  if (how.leaves) flags = CREATE_BREAKAWAY_FROM_JOB;
  const bool inherits = !how.leaves || how.keepsHandles;
  if (inherits) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE* slots[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      *slots[i] = GetStdHandle(ids[i]);
      if (*slots[i] != nullptr && *slots[i] != INVALID_HANDLE_VALUE) {
        SetHandleInformation(*slots[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      }
    }
  }
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(widen(selfPath).c_str(), commandLine.data(), nullptr, nullptr, inherits, flags, nullptr,
                      nullptr, &startup, &info)) {
    return -1;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

void ignoreCtrlC() { SetConsoleCtrlHandler(nullptr, TRUE); }
#else
// Descriptors 0 to 2 are inherited as they are; the rest of ours carry
// close-on-exec.
long long spawnDetached(const std::vector<std::string>& args, Detach how) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_init(&actions);
  if (how.leaves) {
    // As a daemon does: nothing of ours is kept, the working directory
    // included, which a test removes once korvalen has stopped (the test
    // binary cannot even start in a directory that is gone).
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    for (int fd = 0; fd <= 2 && !how.keepsHandles; ++fd) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
    posix_spawn_file_actions_addchdir_np(&actions, "/");
  }
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, selfPath.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

void ignoreCtrlC() { ::signal(SIGINT, SIG_IGN); }
#endif

// Starts `steps` as a grandchild's script and says so on stderr.
bool spawnGrandchild(const std::vector<std::string>& steps, Detach how) {
  std::vector<std::string> script{selfPath, "--child"};
  script.insert(script.end(), steps.begin(), steps.end());
  const long long pid = spawnDetached(script, how);
  if (pid < 0) {
    platform::Stderr().Write("spawn failed\n");
    return false;
  }
  platform::Stderr().Write("grandchild " + std::to_string(pid) + "\n");
  return true;
}

int spawn(const std::vector<std::string>& args, std::size_t first) {
  const std::vector<std::string> steps(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
  return spawnGrandchild(steps, {}) ? 0 : 98;
}

std::vector<std::string> splitSteps(const std::string& text) {
  std::vector<std::string> steps;
  for (std::size_t start = 0;;) {
    const std::size_t bar = text.find('|', start);
    steps.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) return steps;
    start = bar + 1;
  }
}

std::string decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < text.size() + 1) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

void write(base::Writer& w, const std::string& text) { w.Write(text); }

int act(const std::vector<std::string>& args, std::size_t first) {
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& step = args[i];
    const auto colon = step.find(':');
    const std::string op = step.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (op == "out") {
      write(platform::Stdout(), decode(arg));
    } else if (op == "err") {
      write(platform::Stderr(), decode(arg));
    } else if (op == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(arg)));
    } else if (op == "exit") {
      return static_cast<int>(std::stoll(arg));
    } else if (op == "argv") {
      for (std::size_t k = i + 1; k < args.size(); ++k) write(platform::Stdout(), base::Quote(args[k]) + "\n");
      return 0;
    } else if (op == "lines") {
      const auto sep = arg.find(':');
      const long long n = std::stoll(arg.substr(0, sep));
      const std::string text = arg.substr(sep + 1);
      for (long long k = 0; k < n; ++k) write(platform::Stdout(), text + " " + std::to_string(k) + "\n");
    } else if (op == "cwd") {
      const auto cwd = std::filesystem::current_path().u8string();
      write(platform::Stdout(), std::string(cwd.begin(), cwd.end()) + "\n");
    } else if (op == "stdin") {
      char buffer[4096];
      std::size_t total = 0;
      while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin)) total += n;
      write(platform::Stdout(), "stdin " + std::to_string(total) + "\n");
    } else if (op == "spawn") {
      return spawn(args, i + 1);
    } else if (op == "bg" || op == "leave" || op == "daemon") {
      if (!spawnGrandchild(splitSteps(arg), {.leaves = op != "bg", .keepsHandles = op == "daemon"})) return 98;
    } else if (op == "tag") {
      // Only marks the command line, for a test that looks for the process.
    } else if (op == "noctrlc") {
      ignoreCtrlC();
    } else if (op == "subscribe") {
      subscribe();
    } else if (op == "await") {
      if (!await(arg)) return 96;
    } else if (const auto found = registeredSteps().find(op); found != registeredSteps().end()) {
      if (const auto code = found->second(arg)) return *code;
    } else {
      write(platform::Stderr(), "unknown child step: " + step + "\n");
      return 99;
    }
  }
  return 0;
}
}  // namespace

const std::string& SelfPath() { return selfPath; }

StepRegistration::StepRegistration(const std::string& name, Step step) {
  registeredSteps()[name] = std::move(step);
}

std::vector<std::string> ChildArgs(const std::vector<std::string>& steps) {
  std::vector<std::string> args{"--child"};
  args.insert(args.end(), steps.begin(), steps.end());
  return args;
}

int RunIfChild(int argc, char** argv) {
  const auto args = platform::Arguments(argc, argv);
  if (!args.empty()) {
    const auto path = std::filesystem::absolute(std::filesystem::u8path(args[0])).u8string();
    selfPath.assign(path.begin(), path.end());
  }
  if (args.size() < 2 || args[1] != "--child") return -1;
  const int code = act(args, 2);
  Delivered& d = delivered();
  std::lock_guard lock(d.mu);
  d.scriptEnded = true;
  return code;
}
}  // namespace testing_child

int main(int argc, char** argv) {
  platform::Init();
  const int code = testing_child::RunIfChild(argc, argv);
  if (code >= 0) return code;
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
