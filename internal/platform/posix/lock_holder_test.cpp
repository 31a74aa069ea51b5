// Finding the korvalen of a folder through its lock, as -restart does: only
// a lock held by a running process counts, and looking changes nothing.
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/platform/platform.h"
#include "internal/platform/platform_test_helpers.h"

namespace {
using platform_test::TempDir;

TEST(LockHolder, OnlyAHeldLockNamesARunningKorvalen) {
  TempDir dir;
  const std::string path = dir.Path("korvalen.lock");
  auto [missing, missingErr] = platform::FindLockHolder(path);
  EXPECT_FALSE(missingErr) << missingErr.Text();
  EXPECT_FALSE(missing.has_value());
  EXPECT_FALSE(std::filesystem::exists(path)) << "a look creates nothing";

  // Left by a korvalen that ended: the id in it may be anyone's now.
  std::ofstream(path) << ::getpid() << "\n";
  auto [left, leftErr] = platform::FindLockHolder(path);
  EXPECT_FALSE(leftErr) << leftErr.Text();
  EXPECT_FALSE(left.has_value());

  {
    const platform::LockAttempt lock = platform::LockFolder(path);
    ASSERT_TRUE(lock.held) << lock.err.Text();
    auto [held, heldErr] = platform::FindLockHolder(path);
    ASSERT_TRUE(held.has_value()) << heldErr.Text();
    EXPECT_EQ(::getpid(), held->pid);
    EXPECT_FALSE(held->stopping);
    lock.held->AddNote("stopping");
    EXPECT_TRUE(platform::FindLockHolder(path).value.value_or(platform::LockHolder{}).stopping);
    // The look took nothing from the holder: a second korvalen is still refused.
    EXPECT_TRUE(platform::LockFolder(path).heldBy.has_value());
  }
  EXPECT_FALSE(platform::FindLockHolder(path).value.has_value()) << "released with the holder";
}

// Held by this process, yet not believed once the file stops being
// korvalen's own private one or names someone else.
TEST(LockHolder, AHeldLockIsBelievedOnlyWhenPrivateAndNamingItsHolder) {
  TempDir dir;
  const std::string path = dir.Path("korvalen.lock");
  const platform::LockAttempt lock = platform::LockFolder(path);
  ASSERT_TRUE(lock.held) << lock.err.Text();
  const auto found = [&] { return platform::FindLockHolder(path).value.has_value(); };
  ASSERT_TRUE(found());

  ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
  EXPECT_FALSE(found()) << "readable by the group";
  ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
  ASSERT_TRUE(found());

  const std::string second = dir.Path("second");
  ASSERT_EQ(0, ::link(path.c_str(), second.c_str()));
  EXPECT_FALSE(found()) << "a second name";
  ASSERT_EQ(0, ::unlink(second.c_str()));
  ASSERT_TRUE(found());

  // Our own file, our lock, but the id of another process (the test's parent).
  std::ofstream(path, std::ios::in | std::ios::out) << ::getppid() << "\n";
  EXPECT_FALSE(found()) << "names a process that holds no lock";
}

TEST(LockHolder, ALinkOrAFileThatCannotBeReadIsAnError) {
  TempDir dir;
  const std::string link = dir.Path("korvalen.lock");
  std::filesystem::create_symlink(dir.Path("elsewhere"), link);
  EXPECT_TRUE(platform::FindLockHolder(link).err);

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  const std::string path = dir.Path("private.lock");
  const platform::LockAttempt lock = platform::LockFolder(path);
  ASSERT_TRUE(lock.held);
  const pid_t child = ::fork();
  if (child == 0) {
    // As nobody: the 0600 file of another account cannot be opened.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto [holder, err] = platform::FindLockHolder(path);
    ::_exit(err && !holder ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
}  // namespace
#endif
