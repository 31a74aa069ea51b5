// A thread with at least as much stack as the main thread has: Init makes every
// other thread's stack small, too small for parsing a deeply nested file.
#include <pthread.h>
#include <sys/resource.h>

#include <cstddef>
#include <functional>

#include "internal/platform/platform.h"
#include "internal/platform/posix/descriptor.h"

namespace platform {
namespace {
// The main thread's limit; when there is none, the size most systems start
// it with.
std::size_t mainStackBytes() {
  constexpr std::size_t kUsual = 8 * 1024 * 1024;
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur < kUsual) {
    return kUsual;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

void* runWork(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}
}  // namespace

base::Error RunOnMainSizedStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  int err = ::pthread_attr_init(&attributes);
  if (err != 0) return base::Error("pthread_attr_init: " + posix::SystemMessage(err));
  pthread_t thread;
  err = ::pthread_attr_setstacksize(&attributes, mainStackBytes());
  if (err == 0) err = ::pthread_create(&thread, &attributes, runWork, const_cast<std::function<void()>*>(&work));
  ::pthread_attr_destroy(&attributes);
  if (err != 0) return base::Error("pthread_create: " + posix::SystemMessage(err));
  ::pthread_join(thread, nullptr);
  return {};
}
}  // namespace platform
