// The platform's part of a graceful stop: asking a process to end, the
// variables handed to a child, and waiting until an owned tree is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/platform/platform_test_helpers.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>

#include <fstream>
#endif

namespace {
using platform_test::ChildRequest;
using platform_test::ReadAll;
using platform_test::ReadUntil;

// Alive as opposed to ended: on POSIX a zombie has ended.
bool alive(long long pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // A pid that cannot be opened counts as ended.
  if (process == nullptr) return false;
  // A zero timeout only polls: WAIT_TIMEOUT means the process object is not signaled yet, so the
  // process still runs.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
#else
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // The command name stands in parentheses and may itself hold spaces or a ')', so the last ')' is
  // the one that ends it. In "12 (a) b) Z 1" the state letter Z is two characters after it.
  const auto close = text.rfind(')');
  return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
#endif
}

// The grandchild's end is only started by the kill; once AwaitTreeEnd says
// so, nothing of the tree may still be running.
TEST(AwaitTreeEnd, NothingOfTheTreeIsAliveAfterward) {
  // In the second round the test kills nothing: the child exits by itself, and the grandchild it
  // left behind must be gone all the same.
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "ended on its own");
    auto request = ChildRequest({"bg:sleep:60000", killed ? "sleep:60000" : "exit:0"});
    request.newProcessGroup = true;
    request.ownTree = true;
    auto [launched, err] = platform::Launch(request, {});
    ASSERT_FALSE(err) << err.Text();
    const std::string said = ReadUntil(*launched.stderrStream, "\n");
    const auto at = said.find("grandchild ");
    ASSERT_NE(std::string::npos, at) << said;
    // The pid starts after the 11 characters of "grandchild ". It is read before the kill, while
    // the grandchild can still be identified.
    const long long grandchild = std::stoll(said.substr(at + 11));
    if (killed) {
      EXPECT_FALSE(launched.process->Kill());
    }
    EXPECT_FALSE(launched.process->Wait().err);
    EXPECT_TRUE(launched.process->AwaitTreeEnd(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    EXPECT_FALSE(alive(grandchild));
    ReadAll(*launched.stdoutStream);
  }
}

TEST(AwaitTreeEnd, TreeAlreadyGonePassesEvenAPastDeadline) {
  auto request = ChildRequest({"exit:0"});
  request.newProcessGroup = true;
  request.ownTree = true;
  auto [launched, err] = platform::Launch(request, {});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(launched.process->Wait().err);
  // The deadline passed a second ago and leaves no time to wait, so true must come from finding
  // the tree already gone.
  EXPECT_TRUE(launched.process->AwaitTreeEnd(std::chrono::steady_clock::now() - std::chrono::seconds(1)));
}

TEST(ExtraEnvironment, ReachesTheChildAndReplacesOurs) {
  auto request = ChildRequest({"env:KORVALEN_TEST_EXTRA", "env:KORVALEN_TEST_OTHER"});
  // The second entry has nothing after its '=', so the child prints an empty line for it, the
  // second newline in the expected output.
  request.extraEnvironment = {"KORVALEN_TEST_EXTRA=42", "KORVALEN_TEST_OTHER="};
#ifdef _WIN32
  // Our own value differs from the extra one, so a child that merely inherited it would print
  // "ours" instead of 42.
  SetEnvironmentVariableW(L"KORVALEN_TEST_EXTRA", L"ours");
#else
  ::setenv("KORVALEN_TEST_EXTRA", "ours", 1);
#endif
  const auto finished = platform_test::RunToEnd(request);
  EXPECT_EQ("42\n\n", finished.out);
}

#ifndef _WIN32
TEST(RequestStop, SignalReachesTheGroupOfAnOwnedTreeAndFailsAfterTheReap) {
  auto request = ChildRequest({"subscribe", "await:terminated", "exit:7"});
  request.newProcessGroup = true;
  request.ownTree = true;
  auto [launched, err] = platform::Launch(request, {});
  ASSERT_FALSE(err) << err.Text();
  // The signal must wait for this line; sent before the child has subscribed, it could end the
  // child by default and no exit code 7 would come.
  ReadUntil(*launched.stdoutStream, "ready\n");
  EXPECT_FALSE(launched.process->RequestStop(SIGTERM));
  const auto [status, waitErr] = launched.process->Wait();
  EXPECT_FALSE(waitErr);
  EXPECT_EQ(7u, status);
  // Wait has reaped the child, so its pid may already belong to another process; the request must
  // fail, not signal it.
  EXPECT_EQ("os: process already finished", launched.process->RequestStop(SIGTERM).Text());
}

// Case does not matter, the SIG prefix may be left out, a number gets its name back, and an empty
// text means SIGTERM.
TEST(ParseStopSignal, NamesNumbersAndTheDefault) {
  const struct { const char* text; int number; const char* name; } cases[] = {
      {"", SIGTERM, "SIGTERM"}, {"term", SIGTERM, "SIGTERM"}, {"SIGQUIT", SIGQUIT, "SIGQUIT"},
      {"12", SIGUSR2, "SIGUSR2"}, {"Winch", SIGWINCH, "SIGWINCH"}, {"SIGINT", SIGINT, "SIGINT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [parsed, err] = platform::ParseStopSignal(c.text);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(c.number, parsed.number);
    EXPECT_EQ(c.name, parsed.name);
  }
  // SIGKILL is refused both by name and as 9; so are a bare or doubled prefix, a trailing space
  // and a minus sign.
  for (const char* bad : {"KILL", "SIG", "9", "TERM ", "SIGSIGTERM", "-15"}) {
    EXPECT_TRUE(platform::ParseStopSignal(bad).err) << bad;
  }
}
#endif
}  // namespace
