#include "internal/kr/stop_allowance.h"

namespace kr {
namespace {
// The kill itself, the last lines and the end of Start.
constexpr std::chrono::seconds kWindDown{5};
}  // namespace

std::chrono::milliseconds StopAllowance(const configs::Config& config) {
  // The time the child is given to end by itself, then the grace its
  // streams and tree share after the kill.
  const std::chrono::seconds asked{config.Application.StopTimeout > 0 ? config.Application.StopTimeout : 0};
  return asked + kStreamGrace + kWindDown;
}
}  // namespace kr
