// The folder lock on POSIX against someone with fewer rights: the lock file
// is korvalen's alone, so nobody who may merely read the folder can hold it.
#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "internal/platform/platform.h"
#include "internal/platform/platform_test_helpers.h"

namespace {
using platform_test::TempDir;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The account with the fewest rights, when we may become it: root only.
std::optional<passwd> nobody() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* found = ::getpwnam("nobody");
  if (found == nullptr) return std::nullopt;
  return *found;
}

// A child process that runs as `account` and signals through a pipe: "1"
// when it could open `path` read-only and lock it, "0" when it could not;
// when it got the lock it holds it until `release` is closed.
class HolderAs {
 public:
  HolderAs(const passwd& account, const std::string& path) {
    int report[2], hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(report[0]);
      ::close(hold[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(account.pw_gid) != 0 || ::setuid(account.pw_uid) != 0) ::_exit(2);
      const int fd = ::open(path.c_str(), O_RDONLY);
      const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      const char answer = held ? '1' : '0';
      [[maybe_unused]] const ssize_t told = ::write(report[1], &answer, 1);
      char nothing;
      [[maybe_unused]] const ssize_t end = ::read(hold[0], &nothing, 1);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    release = hold[1];
    char answer = 0;
    if (::read(report[0], &answer, 1) == 1) held = answer == '1';
    ::close(report[0]);
  }
  ~HolderAs() {
    if (release >= 0) ::close(release);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
  bool held = false;

 private:
  pid_t pid = -1;
  int release = -1;
};

TEST(PosixFolderLock, NewLockFileIsOwnerOnlyUnderAnyUmask) {
  TempDir tmp;
  const mode_t previous = ::umask(0);
  const auto attempt = platform::LockFolder(tmp.Path("korvalen.lock"));
  ::umask(previous);
  ASSERT_TRUE(attempt.held) << attempt.err.Text();
  EXPECT_EQ(0600u, modeOf(tmp.Path("korvalen.lock")));
  EXPECT_EQ(std::to_string(::getpid()) + "\n", readAll(tmp.Path("korvalen.lock")));
}

// An older korvalen left its own lock file readable by all, and someone
// opened it and holds a shared lock on it: narrowing the mode would not take
// that descriptor back, so the file is made again and the hold stops nobody.
TEST(PosixFolderLock, OwnReadableLockFileIsMadeAgain) {
  TempDir tmp;
  const std::string path = tmp.Path("korvalen.lock");
  std::ofstream(path) << "123\n";
  ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
  struct stat before {};
  ASSERT_EQ(0, ::stat(path.c_str(), &before));
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  ASSERT_EQ(0, ::flock(opened, LOCK_SH | LOCK_NB));
  const auto attempt = platform::LockFolder(path);
  ::close(opened);
  ASSERT_TRUE(attempt.held) << attempt.err.Text();
  EXPECT_FALSE(attempt.heldBy);
  EXPECT_EQ(0600u, modeOf(path));
  struct stat after {};
  ASSERT_EQ(0, ::stat(path.c_str(), &after));
  EXPECT_NE(before.st_ino, after.st_ino);
}

TEST(PosixFolderLock, LinkInItsPlaceIsRefusedAndItsTargetUntouched) {
  TempDir tmp;
  const std::string target = tmp.Path("shadow"), path = tmp.Path("korvalen.lock");
  std::ofstream(target) << "root:secret\n";
  ASSERT_EQ(0, ::chmod(target.c_str(), 0600));
  ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
  const auto attempt = platform::LockFolder(path);
  EXPECT_FALSE(attempt.held);
  EXPECT_FALSE(attempt.heldBy);
  EXPECT_EQ("open " + path + ": на месте файла ссылка, korvalen не открывает файлы через ссылки", attempt.err.Text());
  EXPECT_EQ("root:secret\n", readAll(target));
  EXPECT_EQ(0600u, modeOf(target));
}

// While korvalen holds the lock, an account with fewer rights cannot even
// open the file; and a lock file that such an account made and holds is
// replaced, so its hold stops nobody.
TEST(PosixFolderLock, AccountWithFewerRightsCannotHoldIt) {
  const auto account = nobody();
  if (!account) GTEST_SKIP() << "needs root and a 'nobody' account to drop to";
  TempDir tmp;
  ASSERT_EQ(0, ::chmod(tmp.Path().c_str(), 0755));
  const std::string path = tmp.Path("korvalen.lock");

  {
    const auto ours = platform::LockFolder(path);
    ASSERT_TRUE(ours.held) << ours.err.Text();
    const HolderAs reader(*account, path);
    EXPECT_FALSE(reader.held);
  }

  ASSERT_EQ(0, ::unlink(path.c_str()));
  std::ofstream(path) << "";
  ASSERT_EQ(0, ::chown(path.c_str(), account->pw_uid, account->pw_gid));
  ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
  const HolderAs planted(*account, path);
  ASSERT_TRUE(planted.held);
  const auto attempt = platform::LockFolder(path);
  EXPECT_TRUE(attempt.held) << attempt.err.Text();
  EXPECT_FALSE(attempt.heldBy);
  struct stat st {};
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(::geteuid(), st.st_uid);
  EXPECT_EQ(0600u, st.st_mode & 07777);
}
}  // namespace
#endif  // _WIN32
