// A request as root to a folder where another account planted the lock: the
// process the file names is never signalled unless the kernel says it holds
// the lock and it runs as the file's owner.
#ifndef _WIN32
#include "internal/control/request.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {
struct Account {
  uid_t uid;
  gid_t gid;
};

// Becomes `account` in a forked child, where the signals of a request do
// what they do by default, whatever this test binary set up; false when the
// system refuses.
bool become(const Account& account) {
  sigset_t requests;
  sigemptyset(&requests);
  for (const int number : {SIGUSR1, SIGHUP}) {
    ::signal(number, SIG_DFL);
    sigaddset(&requests, number);
  }
  ::sigprocmask(SIG_UNBLOCK, &requests, nullptr);
  return ::setgid(account.gid) == 0 && ::setuid(account.uid) == 0;
}

class Text : public base::Writer {
 public:
  base::WriteResult Write(std::string_view block) override {
    text += block;
    return {block.size(), {}};
  }
  std::string text;
};

// A process that waits until `Release`, then exits 0; one that a signal
// reached ends by it instead.
class Waiter {
 public:
  explicit Waiter(std::optional<Account> account = std::nullopt) {
    if (::pipe(release) != 0) ADD_FAILURE() << "pipe";
    pid = ::fork();
    if (pid == 0) {
      ::close(release[1]);
      if (!become(account.value_or(Account{::geteuid(), ::getegid()}))) ::_exit(3);
      char byte = 0;
      ::_exit(::read(release[0], &byte, 1) == 0 ? 0 : 4);
    }
    ::close(release[0]);
  }
  // How it ended: its wait status.
  int Release() {
    ::close(release[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
  pid_t pid = -1;

 private:
  int release[2] = {-1, -1};
};

// As `account`, in `folder`: makes a private korvalen.lock naming `named`
// (its own id when 0) and holds its flock until released.
class Planter {
 public:
  Planter(const Account& account, const std::string& folder, pid_t named) {
    if (::pipe(ready) != 0 || ::pipe(release) != 0) ADD_FAILURE() << "pipe";
    const std::string path = folder + "/korvalen.lock";
    pid = ::fork();
    if (pid == 0) {
      ::close(release[1]);
      ::close(ready[0]);
      if (!become(account)) ::_exit(3);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      const std::string id = std::to_string(named == 0 ? ::getpid() : named) + "\n";
      if (fd < 0 || ::write(fd, id.data(), id.size()) != static_cast<ssize_t>(id.size()) || ::flock(fd, LOCK_EX) != 0) {
        ::_exit(5);
      }
      if (::write(ready[1], "r", 1) != 1) ::_exit(6);
      char byte = 0;
      ::_exit(::read(release[0], &byte, 1) == 0 ? 0 : 4);
    }
    ::close(release[0]);
    ::close(ready[1]);
    char byte = 0;
    held = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  int Release() {
    ::close(release[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
  bool held = false;
  pid_t pid = -1;

 private:
  int ready[2] = {-1, -1};
  int release[2] = {-1, -1};
};

// A folder anyone may write in, removed afterwards.
class OpenFolder {
 public:
  OpenFolder() {
    char name[] = "/tmp/korvalen-request-XXXXXX";
    if (::mkdtemp(name) != nullptr) path = name;
    ::chmod(path.c_str(), 0777);
  }
  ~OpenFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

bool exitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

TEST(RequestTrust, AStrangersLockNamingRootsProcessSignalsNothing) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and a nobody account";
  using Ask = int (*)(const std::string& folder, Text& out, Text& err);
  const Ask asks[] = {
      [](const std::string& folder, Text& out, Text& err) {
        return control::SendRequest(platform::Request::Restart, folder, "korvalen.lock", out, err);
      },
      [](const std::string& folder, Text& out, Text& err) {
        return control::SendRequest(platform::Request::Reload, folder, "korvalen.lock", out, err);
      },
      [](const std::string& folder, Text& out, Text& err) {
        return control::SendSignal("TERM", folder, "korvalen.lock", out, err);
      },
  };
  for (const Ask ask : asks) {
    OpenFolder folder;
    Waiter target;  // root's, and no korvalen
    Planter planter(Account{nobody->pw_uid, nobody->pw_gid}, folder.path, target.pid);
    ASSERT_TRUE(planter.held);
    Text out, err;
    EXPECT_EQ(1, ask(folder.path, out, err));
    EXPECT_EQ("", out.text);
    EXPECT_EQ("korvalen в папке " + folder.path + " не запущен\n", err.text);
    // The planter first: it holds a copy of the target's end of the pipe.
    EXPECT_TRUE(exitedCleanly(planter.Release()));
    EXPECT_TRUE(exitedCleanly(target.Release())) << "the named root process was signalled";
  }
}

TEST(RequestTrust, AnotherAccountsKorvalenIsAskedWhenItHoldsItsOwnLock) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and a nobody account";
  OpenFolder folder;
  Planter holder(Account{nobody->pw_uid, nobody->pw_gid}, folder.path, 0);
  ASSERT_TRUE(holder.held);
  Text out, err;
  EXPECT_EQ(0, control::SendRequest(platform::Request::Restart, folder.path, "korvalen.lock", out, err)) << err.text;
  EXPECT_EQ("Запрос на перезапуск принят (korvalen PID: " + std::to_string(holder.pid) + ")\n", out.text);
  const int status = holder.Release();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status;
}

TEST(RequestTrust, AProcessOfAnotherAccountNamedInOnesOwnLockIsNotSignalled) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and a nobody account";
  OpenFolder folder;
  Waiter target(Account{nobody->pw_uid, nobody->pw_gid});
  Planter planter(Account{0, 0}, folder.path, target.pid);  // root's file, held by root, naming nobody's process
  ASSERT_TRUE(planter.held);
  Text out, err;
  EXPECT_EQ(1, control::SendRequest(platform::Request::Restart, folder.path, "korvalen.lock", out, err));
  EXPECT_TRUE(exitedCleanly(planter.Release()));
  EXPECT_TRUE(exitedCleanly(target.Release())) << "the named process was signalled";
}
}  // namespace
#endif
