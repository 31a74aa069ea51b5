// Every thread on Windows reserves the stack size that the program's header
// names, the main thread's too, so work as deep as a start's runs anywhere.
#include <functional>

#include "internal/platform/platform.h"

namespace platform {
base::Error RunOnMainSizedStack(const std::function<void()>& work) {
  work();
  return {};
}
}  // namespace platform
