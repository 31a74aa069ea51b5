// What only Windows does: the lookup on a real file system, quoting through a
// real child's parser, exit statuses, the handle list, pipe aborts and the
// console control handler. Runs under wine as on Windows.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/base/format.h"
#include "internal/platform/windows/common.h"
#include "internal/platform/platform.h"
#include "internal/platform/platform_test_helpers.h"
#include "internal/platform/windows/signals.h"
#include "test/child.h"

namespace {
using platform_test::ChildRequest;
using platform_test::RunToEnd;
using platform_test::TempDir;
using platform::win::Widen;

// Sets a variable for the test and puts the old state back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const std::string& name, const std::optional<std::string>& value) : name(Widen(name)) {
    const DWORD size = ::GetEnvironmentVariableW(this->name.c_str(), nullptr, 0);
    if (size > 0) {
      std::wstring buffer(size, L'\0');
      buffer.resize(::GetEnvironmentVariableW(this->name.c_str(), buffer.data(), size));
      old = buffer;
    }
    ::SetEnvironmentVariableW(this->name.c_str(), value ? Widen(*value).c_str() : nullptr);
  }
  ~ScopedVariable() { ::SetEnvironmentVariableW(name.c_str(), old ? old->c_str() : nullptr); }

 private:
  std::wstring name;
  std::optional<std::wstring> old;
};

// A copy of the test binary under a Cyrillic folder, found only through the
// settings a test gives.
class WindowsLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(platform::MakeDirectories(bin));
    ASSERT_TRUE(::CopyFileW(Widen(testing_child::SelfPath()).c_str(), Widen(bin + "\\kvchild.exe").c_str(), FALSE));
    wchar_t cwd[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, cwd);
    savedDirectory = cwd;
  }
  void TearDown() override { ::SetCurrentDirectoryW(savedDirectory.c_str()); }

  platform::LaunchRequest request(const std::string& program, const std::string& text) {
    platform::LaunchRequest r;
    r.program = program;
    r.args = testing_child::ChildArgs({"out:" + text});
    return r;
  }

  TempDir dir;
  const std::string bin = dir.Path("программы");
  std::wstring savedDirectory;
  ScopedVariable pathext{"PATHEXT", ".COM;.EXE"};
  ScopedVariable noDefault{"NoDefaultCurrentDirectoryInExePath", std::nullopt};
};

TEST_F(WindowsLookup, BareNameThroughPathAndPathext) {
  ScopedVariable path("PATH", R"(C:\korvalen-nowhere;)" + bin);
  EXPECT_EQ("found", RunToEnd(request("kvchild", "found")).out);
  EXPECT_EQ("found", RunToEnd(request("KVCHILD.exe", "found")).out);

  ScopedVariable batOnly("PATHEXT", ".BAT");
  auto [launched, err] = platform::Launch(request("kvchild", "x"), {});
  EXPECT_EQ(R"(exec: "kvchild": executable file not found in %PATH%)", err.Text());
}

TEST_F(WindowsLookup, CurrentDirectoryOnlyWhenPathLeadsToTheSameFile) {
  ASSERT_TRUE(::SetCurrentDirectoryW(Widen(bin).c_str()));
  {
    ScopedVariable path("PATH", R"(C:\korvalen-nowhere)");
    auto [launched, err] = platform::Launch(request("kvchild", "x"), {});
    EXPECT_EQ(R"(exec: "kvchild": cannot run executable found relative to current directory)", err.Text());
  }
  ScopedVariable path("PATH", bin);
  EXPECT_EQ("same file", RunToEnd(request("kvchild", "same file")).out);
}

TEST_F(WindowsLookup, RelativePathAgainstTheWorkingDirectory) {
  auto r = request(R"(программы\kvchild)", "relative");
  r.workingDirectory = dir.Path();
  EXPECT_EQ("relative", RunToEnd(r).out);

  r.workingDirectory.clear();  // now relative to our own directory, which lacks it
  auto [launched, err] = platform::Launch(r, {});
  EXPECT_EQ(R"(exec: "программы\\kvchild": executable file not found in %PATH%)", err.Text());
}

TEST_F(WindowsLookup, ProgramPathWithSpaces) {
  const std::string spaced = dir.Path("with space");
  ASSERT_FALSE(platform::MakeDirectories(spaced));
  ASSERT_TRUE(::CopyFileW(Widen(bin + "\\kvchild.exe").c_str(), Widen(spaced + "\\kv child.exe").c_str(), FALSE));
  EXPECT_EQ("spaced", RunToEnd(request(spaced + "\\kv child.exe", "spaced")).out);
}

// The child splits its command line with the system's own parser and prints
// what it got, so every quoting rule meets the real thing.
TEST(WindowsLaunch, ArgumentsSurviveTheChildsParser) {
  const std::vector<std::string> args = {
      "", "a b", "tab\there", R"(say "hi")", R"(\)", R"(\\)", R"(a\\b)", R"(trail\)", R"(dir with space\)",
      R"(dir with space\\)", R"(\")", R"(\\")", R"(a\\"b c)", R"(")", R"("")", "Привет, мир", "🛑", "*.txt",
      "new\nline", "", "end"};
  std::vector<std::string> steps{"argv"};
  steps.insert(steps.end(), args.begin(), args.end());
  std::string want;
  for (const auto& arg : args) want += base::Quote(arg) + "\n";
  auto finished = RunToEnd(ChildRequest(steps));
  EXPECT_EQ(want, finished.out);
}

// cmd.exe as the child: the test binary cannot exit with a negative code,
// which its main takes for "not a child".
TEST(WindowsLaunch, ExitStatusIsUnsigned32Bit) {
  const struct {
    const char* code;
    std::uint32_t want;
  } cases[] = {{"-1", 4294967295u}, {"-1073741819", 3221225477u}, {"65535", 65535u}};
  for (const auto& c : cases) {
    platform::LaunchRequest r;
    r.program = "cmd";
    r.args = {"/c", "exit", c.code};
    const auto finished = RunToEnd(r);
    EXPECT_FALSE(finished.status.err) << finished.status.err.Text();
    EXPECT_EQ(c.want, finished.status.value) << c.code;
  }
}

TEST(WindowsLaunch, OurEnvironmentReachesTheChild) {
  ScopedVariable marker("KORVALEN_MARKER", "marker-value");
  platform::LaunchRequest r;
  r.program = "cmd";
  r.args = {"/c", "echo", "%KORVALEN_MARKER%"};
  EXPECT_EQ("marker-value\r\n", RunToEnd(r).out);
}

// A system refusal names the resolved path and carries the system's text,
// without the line break that the system puts at its end.
TEST(WindowsLaunch, RefusalsReadForkExec) {
  TempDir dir;
  const std::string fake = dir.Path("fake.exe");
  {
    auto [file, err] = platform::Create(fake, 0644);
    ASSERT_FALSE(err) << err.Text();
    file->Write("not a program");
  }
  for (const std::string& program : {dir.Path("missing.exe"), fake}) {
    SCOPED_TRACE(program);
    platform::LaunchRequest r;
    r.program = program;
    auto [launched, err] = platform::Launch(r, {});
    const std::string prefix = "fork/exec " + program + ": ";
    ASSERT_EQ(prefix, err.Text().substr(0, prefix.size()));
    EXPECT_GT(err.Text().size(), prefix.size());
    EXPECT_EQ(std::string::npos, err.Text().find_first_of("\r\n"));
  }
}

// All our handles are inheritable here. A child holding the write end would
// keep the pipe alive after we close ours; with the handle list it is broken
// at once. The control shows that the probe sees an inherited handle.
TEST(WindowsLaunch, OnlyTheListedHandlesAreInherited) {
  const auto brokenAfterOurClose = [](auto launch) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    EXPECT_TRUE(::CreatePipe(&read, &write, &inheritable, 0));
    HANDLE child = launch();
    ::CloseHandle(write);
    DWORD available = 0;
    const bool broken = !::PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr) &&
                        ::GetLastError() == ERROR_BROKEN_PIPE;
    ::TerminateProcess(child, 1);
    ::WaitForSingleObject(child, INFINITE);
    ::CloseHandle(child);
    ::CloseHandle(read);
    return broken;
  };
  std::unique_ptr<platform::Process> keep;
  EXPECT_TRUE(brokenAfterOurClose([&] {
    auto [launched, err] = platform::Launch(ChildRequest({"sleep:30000"}), {});
    EXPECT_FALSE(err) << err.Text();
    keep = std::move(launched.process);
    return ::OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(keep->Pid()));
  }));
  EXPECT_FALSE(brokenAfterOurClose([] {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring line = L"\"" + Widen(testing_child::SelfPath()) + L"\" --child sleep:30000";
    EXPECT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
    ::CloseHandle(info.hThread);
    return info.hProcess;
  }));
}

TEST(WindowsProcess, KillGivesExitCodeOneAndWaitLetsGo) {
  auto [launched, err] = platform::Launch(ChildRequest({"sleep:30000"}), {});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(launched.process->Kill());
  EXPECT_EQ(1u, platform_test::ReadBothAndWait(launched).status.value);
  EXPECT_EQ("invalid argument", launched.process->Kill().Text());
}

// An abort that lands before, during or just after the reader enters
// ReadFile must all end the read; the write end stays open throughout, so
// only the abort can.
TEST(WindowsStream, AbortNeverMissesTheReader) {
  for (int round = 0; round < 200; ++round) {
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
    auto stream = platform::win::NewPipeStream(read, "test");
    base::Result<std::size_t> result{99, {}};
    std::thread reader([&] {
      char buffer[16];
      result = stream->Read(buffer, sizeof buffer);
    });
    if (round % 2) std::this_thread::yield();
    stream->Abort();
    reader.join();
    EXPECT_FALSE(result.err) << result.err.Text();
    ASSERT_EQ(0u, result.value) << "round " << round;
    DWORD n = 0;
    ::WriteFile(write, "late", 4, &n, nullptr);
    char buffer[16];
    EXPECT_EQ(0u, stream->Read(buffer, sizeof buffer).value);  // data after the abort is not read
    ::CloseHandle(write);
  }
}

TEST(WindowsStream, EmptyWritesAreNotTheEnd) {
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
  auto stream = platform::win::NewPipeStream(read, "stdout");
  DWORD n = 0;
  ::WriteFile(write, "", 0, &n, nullptr);
  ::WriteFile(write, "data", 4, &n, nullptr);
  ::CloseHandle(write);
  EXPECT_EQ("data", platform_test::ReadAll(*stream));
}

// Collects what the console handler delivers; a test may hold the receiver
// up to show that a signal raised meanwhile merges with the pending one.
class Receiver {
 public:
  void operator()(platform::Signal signal) {
    std::unique_lock lock(mu);
    got.push_back(signal);
    changed.notify_all();
    changed.wait(lock, [this] { return !held; });
  }
  std::optional<platform::Signal> Next() {
    std::unique_lock lock(mu);
    // Only a guard against a hang: delivery normally takes microseconds.
    if (!changed.wait_for(lock, std::chrono::seconds(20), [this] { return !got.empty(); })) return std::nullopt;
    const auto signal = got.front();
    got.pop_front();
    return signal;
  }
  void Hold(bool on) {
    std::lock_guard lock(mu);
    held = on;
    changed.notify_all();
  }
  std::size_t Count() {
    std::lock_guard lock(mu);
    return got.size();
  }

 private:
  std::mutex mu;
  std::condition_variable changed;
  std::deque<platform::Signal> got;
  bool held = false;
};

TEST(WindowsSignals, ConsoleEventsBecomeSignals) {
  // Both live for good: a terminate event blocks its thread forever.
  auto* signals = new platform::win::ConsoleSignals();
  auto* receiver = new Receiver();
  EXPECT_FALSE(signals->OnEvent(CTRL_C_EVENT));  // not subscribed: the system's default ends the process
  signals->Subscribe([receiver](platform::Signal s) { (*receiver)(s); });
  for (const unsigned long other : {3ul, 4ul, 7ul, 100ul}) EXPECT_FALSE(signals->OnEvent(other)) << other;

  for (const unsigned long interrupt : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    EXPECT_TRUE(signals->OnEvent(interrupt));
    EXPECT_EQ(platform::Signal::Interrupt, receiver->Next());
  }

  // The receiver is busy with the first; the next two merge into one.
  receiver->Hold(true);
  EXPECT_TRUE(signals->OnEvent(CTRL_C_EVENT));
  EXPECT_EQ(platform::Signal::Interrupt, receiver->Next());
  EXPECT_TRUE(signals->OnEvent(CTRL_C_EVENT));
  EXPECT_TRUE(signals->OnEvent(CTRL_BREAK_EVENT));
  receiver->Hold(false);
  EXPECT_EQ(platform::Signal::Interrupt, receiver->Next());

  for (const unsigned long terminate : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(terminate);
    auto* returned = new std::atomic<bool>(false);
    std::thread([signals, terminate, returned] {
      signals->OnEvent(terminate);
      returned->store(true);
    }).detach();
    EXPECT_EQ(platform::Signal::Terminate, receiver->Next());
    EXPECT_FALSE(returned->load());
  }
  EXPECT_EQ(0u, receiver->Count());
}
}  // namespace
#endif  // _WIN32
