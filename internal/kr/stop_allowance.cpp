#include "internal/kr/stop_allowance.h"

namespace kr {
namespace {
// The kill itself, the last lines and the end of Start.
constexpr std::chrono::seconds kWindDown{5};
}  // namespace

std::chrono::milliseconds StopAllowance(const configs::Config&) {
  // TODO: add the configured time the child is given to stop by itself, once
  // the stop asks it before killing it; today the kill comes at once.
  return kStreamGrace + kWindDown;
}
}  // namespace kr
