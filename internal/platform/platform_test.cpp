// The platform layer's contract, the same on every system: the child is the
// test binary itself acting out a script, so no shell is needed.
#include "internal/platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "internal/base/format.h"
#include "internal/platform/platform_test_helpers.h"
#include "test/child.h"

namespace {
using platform_test::ChildRequest;
using platform_test::ReadAll;
using platform_test::ReadUntil;
using platform_test::RunToEnd;
using platform_test::TempDir;

#ifdef _WIN32
// The tail of the error text that a launch of a missing program must report. It is compared
// exactly, so both the wording and the spelling of the variable, %PATH% here and $PATH in the
// other branch, count.
constexpr const char* kNotFound = "executable file not found in %PATH%";
constexpr std::uint32_t kKilledStatus = 1;  // TerminateProcess's exit code
#else
constexpr const char* kNotFound = "executable file not found in $PATH";
// A death by signal is expected as 128 plus the signal number, the way shells report it, so 137
// here.
constexpr std::uint32_t kKilledStatus = 128 + 9;  // SIGKILL
#endif
// Must name nothing on the machine's search path: the lookup has to fail for the test that uses
// it.
constexpr const char* kMissingProgram = "korvalen-no-such-program";

// Reads with a limit of 1 << 20 (1048576), far above what these tests write. An error is only
// recorded with EXPECT, because ASSERT cannot be used in a function that returns a value, so the
// caller still gets whatever content came back.
std::string readFile(const std::string& path) {
  auto [content, err] = platform::ReadWholeFile(path, 1 << 20);
  EXPECT_FALSE(err) << err.Text();
  return content;
}

// Goes through Create, which refuses a taken name, so a test can call this only once per path. A
// failing ASSERT leaves this helper but not the test that called it.
void writeFile(const std::string& path, const std::string& content) {
  auto [file, err] = platform::Create(path, 0644);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(file->Write(content).err);
  EXPECT_FALSE(file->Close());
}

// ---- Files

TEST(PlatformFiles, CreateWritesAndStatSeesTheSize) {
  TempDir dir;
  const std::string path = dir.Path("a.log");
  writeFile(path, "hello");
  EXPECT_EQ("hello", readFile(path));
  auto [info, err] = platform::Stat(path);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(5, info->size);
  EXPECT_FALSE(info->isDirectory);
}

// Nothing made before, by us or by anyone else, is emptied or written.
TEST(PlatformFiles, CreateRefusesATakenName) {
  TempDir dir;
  const std::string path = dir.Path("a.log");
  writeFile(path, "first content");
  auto [file, err] = platform::Create(path, 0600);
  // The refusal must show in two ways, an error and a null file. The read below then proves that
  // the old content was not truncated on the way to the error.
  EXPECT_TRUE(err);
  EXPECT_EQ(nullptr, file);
  EXPECT_EQ("first content", readFile(path));
}

// An absent path is an answer, not a failure: no error and an empty optional. Callers therefore
// have to check both the error and the value before they use the info.
TEST(PlatformFiles, StatTellsAbsentFromDirectory) {
  TempDir dir;
  auto [missing, missingErr] = platform::Stat(dir.Path("nothing"));
  EXPECT_FALSE(missingErr) << missingErr.Text();
  EXPECT_FALSE(missing.has_value());
  auto [self, selfErr] = platform::Stat(dir.Path());
  ASSERT_FALSE(selfErr) << selfErr.Text();
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(self->isDirectory);
}

TEST(PlatformFiles, OpenAppendAddsToTheEndAndNeverCreates) {
  TempDir dir;
  const std::string path = dir.Path("a.log");
  writeFile(path, "one\n");
  {
    auto [file, err] = platform::OpenAppend(path);
    ASSERT_FALSE(err) << err.Text();
    auto [n, writeErr] = file->Write("two\n");
    // Write reports the bytes taken, 4 for "two\n". The read back below expects the same bytes, so
    // a newline must not be widened on any system.
    EXPECT_EQ(4u, n);
    EXPECT_FALSE(writeErr);
  }  // closed by its destructor
  EXPECT_EQ("one\ntwo\n", readFile(path));

  auto [none, err] = platform::OpenAppend(dir.Path("missing.log"));
  EXPECT_TRUE(err);
  EXPECT_EQ(nullptr, none);
  // The failed open must not leave an empty file behind.
  EXPECT_FALSE(platform::Stat(dir.Path("missing.log")).value.has_value());
}

// The end of the file is a read of 0 bytes without an error. Ten bytes through a buffer of 4
// arrive as 4, 4 and 2, and the fourth read gives 0.
TEST(PlatformFiles, OpenReadReadsInPiecesThenZero) {
  TempDir dir;
  const std::string path = dir.Path("a.txt");
  writeFile(path, "0123456789");
  auto [file, err] = platform::OpenRead(path);
  ASSERT_FALSE(err) << err.Text();
  char buffer[4];
  std::vector<std::string> pieces;
  for (;;) {
    auto [n, readErr] = file->Read(buffer, sizeof buffer);
    ASSERT_FALSE(readErr) << readErr.Text();
    if (n == 0) break;
    pieces.emplace_back(buffer, n);
  }
  EXPECT_EQ((std::vector<std::string>{"0123", "4567", "89"}), pieces);
}

TEST(PlatformFiles, ClosedFileRefusesEverything) {
  TempDir dir;
  auto [file, err] = platform::Create(dir.Path("a.log"), 0600);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(file->Close());
  EXPECT_TRUE(file->Write("late").err);
  // Close is not repeatable: the first call succeeds and a second one reports an error, just as a
  // write after closing does.
  EXPECT_TRUE(file->Close());
}

TEST(PlatformFiles, RenameReplacesTheTarget) {
  TempDir dir;
  writeFile(dir.Path("from"), "new");
  writeFile(dir.Path("to"), "old");
  EXPECT_FALSE(platform::Rename(dir.Path("from"), dir.Path("to")));
  EXPECT_EQ("new", readFile(dir.Path("to")));
  EXPECT_FALSE(platform::Stat(dir.Path("from")).value.has_value());
  // The source is gone after the first rename, so renaming it once more has to fail.
  EXPECT_TRUE(platform::Rename(dir.Path("from"), dir.Path("again")));
}

TEST(PlatformFiles, RemoveTakesFilesAndEmptyDirectories) {
  TempDir dir;
  writeFile(dir.Path("file"), "x");
  ASSERT_FALSE(platform::MakeDirectories(dir.Path("empty")));
  EXPECT_FALSE(platform::Remove(dir.Path("file")));
  EXPECT_FALSE(platform::Remove(dir.Path("empty")));
  EXPECT_FALSE(platform::Stat(dir.Path("file")).value.has_value());
  EXPECT_FALSE(platform::Stat(dir.Path("empty")).value.has_value());
  // Removing what is already absent is an error, unlike Stat, which treats absence as a normal
  // result.
  EXPECT_TRUE(platform::Remove(dir.Path("file")));
}

TEST(PlatformFiles, MakeDirectoriesBuildsParentsAndAcceptsExisting) {
  TempDir dir;
  const std::string deep = dir.Path("a/b/c");
  EXPECT_FALSE(platform::MakeDirectories(deep));
  EXPECT_TRUE(platform::Stat(deep).value->isDirectory);
  EXPECT_FALSE(platform::MakeDirectories(deep));
  writeFile(dir.Path("file"), "x");
  // A regular file stands where a parent directory would be needed. Accepting existing names
  // covers directories only.
  EXPECT_TRUE(platform::MakeDirectories(dir.Path("file/sub")));
}

TEST(PlatformFiles, ListDirectoryNamesFilesAndDirectories) {
  TempDir dir;
  writeFile(dir.Path("korvalen.log"), "x");
  writeFile(dir.Path("журнал.log"), "y");
  ASSERT_FALSE(platform::MakeDirectories(dir.Path("sub")));
  auto [entries, err] = platform::ListDirectory(dir.Path());
  ASSERT_FALSE(err) << err.Text();
  std::vector<std::string> seen;
  // Directories get a trailing slash so that one string carries both the name and the kind of the
  // entry.
  for (const auto& e : entries) seen.push_back(e.name + (e.isDirectory ? "/" : ""));
  // The listing's order is not part of the contract, so it is sorted first. Strings compare by
  // unsigned bytes, which puts the Cyrillic name, starting with byte 0xD0, after the ASCII ones.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ((std::vector<std::string>{"korvalen.log", "sub/", "журнал.log"}), seen);
  EXPECT_TRUE(platform::ListDirectory(dir.Path("missing")).err);
}

// ---- Processes

TEST(PlatformLaunch, ChildWritesBothStreamsAndExitCodeArrives) {
  // The doubled backslash hands the child a backslash and an "n", which it turns into a newline
  // itself. The last "out" has none, so the expected text also shows that nothing is added at the
  // end of a stream.
  auto finished = RunToEnd(ChildRequest({"out:hello\\n", "err:oops\\n", "out:bye", "exit:3"}));
  EXPECT_EQ("hello\nbye", finished.out);
  EXPECT_EQ("oops\n", finished.err);
  EXPECT_FALSE(finished.status.err) << finished.status.err.Text();
  EXPECT_EQ(3u, finished.status.value);
}

TEST(PlatformLaunch, ArgumentsArriveUnchanged) {
  // Each argument is one that careless quoting would damage: a space, an empty string, an inner
  // quote, a trailing backslash, a tab, text outside ASCII and a leading dash.
  const std::vector<std::string> args = {"two words", "", "quote\"inside", "back\\slash\\", "tab\there",
                                         "тест ✓", "-config=x"};
  std::vector<std::string> steps{"argv"};
  steps.insert(steps.end(), args.begin(), args.end());
  std::string want;
  // The child prints its arguments quoted, one per line, so an empty argument or one split in two
  // shows up in the comparison.
  for (const auto& arg : args) want += base::Quote(arg) + "\n";
  auto finished = RunToEnd(ChildRequest(steps));
  EXPECT_EQ(want, finished.out);
  EXPECT_EQ(0u, finished.status.value);
}

TEST(PlatformLaunch, OutputLargerThanThePipeBufferArrivesWhole) {
  std::string want;
  // Each line has 17 characters of text, the number and a newline, about 449 KB in all. That is
  // well beyond the 64 KiB a Linux pipe holds by default, so the child can finish only if the
  // parent keeps reading while it runs.
  for (int i = 0; i < 20000; ++i) want += "some stdout text " + std::to_string(i) + "\n";
  auto finished = RunToEnd(ChildRequest({"lines:20000:some stdout text", "err:done"}));
  EXPECT_EQ(want, finished.out);
  EXPECT_EQ("done", finished.err);
}

TEST(PlatformLaunch, WorkingDirectoryBecomesTheChildsCurrentDirectory) {
  TempDir dir;
  auto request = ChildRequest({"cwd"});
  request.workingDirectory = dir.Path();
  auto finished = RunToEnd(request);
  // Stops here on empty output, since size() - 1 below would wrap around and an empty path would
  // reach equivalent().
  ASSERT_FALSE(finished.out.empty());
  const std::string reported = finished.out.substr(0, finished.out.size() - 1);
  // Compares the directories themselves, not their spelling: the temporary directory may be
  // reached through a symbolic link, and the child may report the resolved path.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(reported), std::filesystem::u8path(dir.Path())))
      << reported;
}

TEST(PlatformLaunch, StandardInputIsTheNullDevice) {
  EXPECT_EQ("stdin 0\n", RunToEnd(ChildRequest({"stdin"})).out);
}

// A stop requested beforehand gives an error and no process object, so there is nothing to wait
// for or kill.
TEST(PlatformLaunch, CancelledBeforeTheLaunchStartsNothing) {
  std::stop_source stop;
  stop.request_stop();
  auto [launched, err] = platform::Launch(ChildRequest({"exit:0"}), stop.get_token());
  EXPECT_EQ("context canceled", err.Text());
  EXPECT_EQ(nullptr, launched.process);
}

TEST(PlatformLaunch, MissingProgramIsReportedEvenWhenCancelled) {
  std::stop_source stop;
  stop.request_stop();
  platform::LaunchRequest request;
  request.program = kMissingProgram;
  // The first token has no stop source and can never be stopped, the second is already stopped.
  // Both must give the same text, so the program lookup has to come before the check for
  // cancellation; the other way round, the second pass would yield "context canceled".
  for (std::stop_token token : {std::stop_token(), stop.get_token()}) {
    auto [launched, err] = platform::Launch(request, token);
    EXPECT_EQ(std::string("exec: \"") + kMissingProgram + "\": " + kNotFound, err.Text());
    EXPECT_EQ(nullptr, launched.process);
  }
}

TEST(PlatformLaunch, MissingWorkingDirectoryFailsTheLaunch) {
  TempDir dir;
  auto request = ChildRequest({"exit:0"});
  request.workingDirectory = dir.Path("missing");
  auto [launched, err] = platform::Launch(request, {});
  EXPECT_TRUE(err);
  EXPECT_EQ(nullptr, launched.process);
}

// ---- Kill, Wait, Abort

TEST(PlatformProcess, KillEndsASleepingChildAndItsStreams) {
  auto [launched, err] = platform::Launch(ChildRequest({"out:started\\n", "sleep:60000"}), {});
  ASSERT_FALSE(err) << err.Text();
  // Waiting for this line makes sure the child is running its script when the kill comes. It also
  // uses up the line, which is why the rest of stdout is expected to be empty below.
  EXPECT_EQ("started\n", ReadUntil(*launched.stdoutStream, "\n"));
  EXPECT_GT(launched.process->Pid(), 0);
  EXPECT_FALSE(launched.process->Kill());
  auto finished = platform_test::ReadBothAndWait(launched);
  EXPECT_FALSE(finished.status.err) << finished.status.err.Text();
  EXPECT_EQ(kKilledStatus, finished.status.value);
  EXPECT_EQ("", finished.out);
}

// ---- An owned tree: the child's grandchild holds stdout open for 20 s. Owned,
// a kill and the child's own end take the grandchild along, so the stream
// ends at once; not owned, it stays open until something aborts it.

struct TreeCase {
  // Becomes the last part of the test's name, so it may hold only letters and digits and must
  // differ between cases.
  const char* name;
  std::vector<std::string> steps;
  // True when the test kills the child, false when the child's script ends by itself.
  bool kill;
  std::uint32_t status;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.name; }

class PlatformTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(PlatformTree, GrandchildGoesWithTheChild) {
  const TreeCase& c = GetParam();
  auto request = ChildRequest(c.steps);
  request.newProcessGroup = true;
  request.ownTree = true;
  auto [launched, err] = platform::Launch(request, {});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(launched.treeNotOwned) << launched.treeNotOwned.Text();
  // The "bg" step stands before "out:ready" in the script, so once this line arrives the
  // grandchild has been started and there is a tree to take down.
  EXPECT_EQ("ready\n", ReadUntil(*launched.stdoutStream, "ready\n"));
  const auto started = std::chrono::steady_clock::now();
  if (c.kill) {
    EXPECT_FALSE(launched.process->Kill());
  }
  const auto status = launched.process->Wait();
  EXPECT_FALSE(status.err) << status.err.Text();
  EXPECT_EQ(c.status, status.value);
  // Reaches the end of the stream only when no process holds its write end any more, which makes
  // it the actual check that the grandchild is gone.
  EXPECT_EQ("", ReadAll(*launched.stdoutStream));
  // Ten seconds lies between an end at once and the grandchild's own 20 s of sleep, so a slow
  // machine still passes while a surviving grandchild does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the grandchild held stdout";
}

INSTANTIATE_TEST_SUITE_P(Ends, PlatformTree,
                         ::testing::Values(TreeCase{"Killed", {"bg:sleep:20000", "out:ready\\n", "sleep:60000"}, true,
                                                    kKilledStatus},
                                           TreeCase{"OnItsOwn", {"bg:sleep:20000", "out:ready\\n", "exit:7"}, false, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformTree, NotOwnedTheGrandchildKeepsTheStreamOpen) {
  // The grandchild's own end comes long after the abort, and soon enough
  // that it does not outlive the test run by much.
  auto request = ChildRequest({"bg:sleep:3000", "exit:0"});
  request.newProcessGroup = true;
  auto [launched, err] = platform::Launch(request, {});
  ASSERT_FALSE(err) << err.Text();
  // Wait returns when the child itself has ended, although the grandchild still holds the child's
  // stdout.
  const auto status = launched.process->Wait();
  EXPECT_EQ(0u, status.value);
  std::thread abort([&stream = *launched.stdoutStream] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stream.Abort();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ("", ReadAll(*launched.stdoutStream));
  abort.join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250)) << "the stream ended by itself";
}

TEST(PlatformProcess, KillAfterWaitFails) {
  auto [launched, err] = platform::Launch(ChildRequest({"exit:0"}), {});
  ASSERT_FALSE(err) << err.Text();
  auto finished = platform_test::ReadBothAndWait(launched);
  EXPECT_EQ(0u, finished.status.value);
  // After the wait the process is reaped and its id may be given to another one, so Kill has to
  // refuse rather than signal that id.
  EXPECT_TRUE(launched.process->Kill());
  // A second wait repeats the result instead of failing on a reaped process.
  auto again = launched.process->Wait();
  EXPECT_FALSE(again.err) << again.err.Text();
  EXPECT_EQ(0u, again.value);
}

TEST(PlatformProcess, WaitAndKillOnDifferentThreads) {
  // Nothing orders the two threads, so the kill may land before or during the wait. Several rounds
  // give both orders a chance, and the status must be the same either way.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto [launched, err] = platform::Launch(ChildRequest({"sleep:60000"}), {});
    ASSERT_FALSE(err) << err.Text();
    base::Result<std::uint32_t> status;
    auto& process = *launched.process;  // clang 14 cannot capture a structured binding
    // Writes the status through a reference; it is read only after join(), so it needs no lock.
    std::thread waiter([&] { status = process.Wait(); });
    // EXPECT rather than ASSERT: returning from the test while the waiter is still joinable would
    // end the whole program in std::terminate.
    EXPECT_FALSE(launched.process->Kill());
    waiter.join();
    EXPECT_FALSE(status.err) << status.err.Text();
    EXPECT_EQ(kKilledStatus, status.value);
    launched.stdoutStream->Abort();
    launched.stderrStream->Abort();
  }
}

// The grandchild keeps the child's stdout open long after the child has
// ended; only Abort can end the read. Should Abort fail, the read returns the
// grandchild's late line instead of 0.
TEST(PlatformProcess, AbortEndsAReadThatAGrandchildKeepsOpen) {
  auto [launched, err] = platform::Launch(ChildRequest({"spawn", "sleep:20000", "out:late\\n"}), {});
  ASSERT_FALSE(err) << err.Text();
  const std::string spawned = ReadUntil(*launched.stderrStream, "\n");
  // rfind with position 0 can match only at the start, so this is a test for the prefix. The line
  // also tells that the grandchild exists before the child is waited for.
  EXPECT_EQ(0u, spawned.rfind("grandchild ", 0)) << spawned;
  auto status = launched.process->Wait();
  EXPECT_EQ(0u, status.value);

  base::Result<std::size_t> blocked;
  // 0 means that the reader has not started yet. The tags are never 0: a constant 1 on Windows, a
  // thread id elsewhere.
  std::atomic<platform_test::ThreadTag> readerTag{0};
  auto& stdoutStream = *launched.stdoutStream;  // not captured as a binding, for clang
  std::thread reader([&] {
    readerTag = platform_test::CurrentThreadTag();
    char buffer[64];
    blocked = stdoutStream.Read(buffer, sizeof buffer);
  });
  while (readerTag == 0) std::this_thread::yield();
  // Without this pause Abort could come before the read begins, and the harder case, waking a read
  // that is already blocked, would go untested.
  platform_test::WaitUntilBlocked(readerTag);
  launched.stdoutStream->Abort();
  reader.join();
  // An aborted read looks like a normal end of the stream, 0 bytes and no error, so loops such as
  // ReadAll stop without special handling.
  EXPECT_FALSE(blocked.err) << blocked.err.Text();
  EXPECT_EQ(0u, blocked.value);
  char buffer[64];
  EXPECT_EQ(0u, launched.stdoutStream->Read(buffer, sizeof buffer).value);  // and every later read
  // Here the abort comes with no read under way. The read that starts afterwards has to end at
  // once as well.
  launched.stderrStream->Abort();
  EXPECT_EQ("", ReadAll(*launched.stderrStream));
}

}  // namespace
