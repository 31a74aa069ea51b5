#include "internal/platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "internal/platform/posix/descriptor.h"
#include "internal/platform/posix/readiness.h"

namespace platform {
namespace {
// Our threads copy pipes, wait on signals or clean up backups, all with heap
// buffers and shallow calls; the default of 8 MiB only reserves address space
// that nothing uses. The sanitizers keep data of their own on every thread's
// stack and size it themselves (ThreadSanitizer refuses to start any thread
// once the default has been made small), so their builds keep the default.
void useSmallThreadStacks() {
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kThreadStackBytes = 128 * 1024;
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) != 0) return;
  if (::pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0) {
    ::pthread_setattr_default_np(&attributes);
  }
  ::pthread_attr_destroy(&attributes);
#endif
}

// Standard output or error: one write() loop per block, so a block is never
// interleaved with another writer's inside this process.
class DescriptorWriter : public base::Writer {
 public:
  DescriptorWriter(int fd, const char* name) : fd(fd), name(name) {}
  base::WriteResult Write(std::string_view block) override {
    std::lock_guard lock(mu);
    std::size_t done = 0;
    while (done < block.size()) {
      const ssize_t n = ::write(fd, block.data() + done, block.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == EBADF) closed.store(true);
        return {done, posix::PathError("write", name, errno)};
      }
      done += static_cast<std::size_t>(n);
    }
    return {done, {}};
  }

  bool Closed() const override { return closed.load(); }

 private:
  std::mutex mu;
  std::atomic<bool> closed{false};
  int fd;
  const char* name;
};
}  // namespace

void Init() {
  ::signal(SIGPIPE, SIG_IGN);
  posix::TakeNotifySocket();
  // One heap for all threads: each thread's own arena would keep its pages
  // resident for the whole life of an idle supervisor, and the few short
  // allocations per run never contend.
  ::mallopt(M_ARENA_MAX, 1);
  useSmallThreadStacks();
  // A closed standard descriptor would be handed to the next open or pipe,
  // and a child's pipe could then be taken for our own output. The lowest
  // free number is the one filled, so each open lands where it is missing.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }
}

std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::chrono::nanoseconds CoarseMonotonic() {
#ifdef CLOCK_MONOTONIC_COARSE
  constexpr clockid_t kClock = CLOCK_MONOTONIC_COARSE;  // read in user space, without a tick of its own
#else
  constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
  timespec now{};
  ::clock_gettime(kClock, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

CivilTime ToLocal(std::chrono::system_clock::time_point moment) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(moment.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  struct tm tm {};
  ::localtime_r(&seconds, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
          static_cast<int>(ms - static_cast<long long>(seconds) * 1000)};
}

std::chrono::system_clock::time_point FromLocal(const CivilTime& local) {
  struct tm tm {};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;
  const time_t seconds = ::mktime(&tm);
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)) +
         std::chrono::milliseconds(local.millisecond);
}

base::Writer& Stdout() {
  static DescriptorWriter writer(STDOUT_FILENO, "/dev/stdout");
  return writer;
}

base::Writer& Stderr() {
  static DescriptorWriter writer(STDERR_FILENO, "/dev/stderr");
  return writer;
}
}  // namespace platform
