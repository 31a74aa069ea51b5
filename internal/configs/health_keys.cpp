#include "internal/configs/health_keys.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "internal/base/format.h"
#include "internal/health/address.h"

namespace configs {
namespace {
constexpr const char* kMsgEntry = "'health.%s' %s";
constexpr const char* kMsgBelowOne = "%s is below 1";
constexpr const char* kMsgNegative = "negative %s: expected 0 (off) or more";
constexpr const char* kMsgNegativeStart = "negative %s: expected 0 (none) or the seconds";
constexpr const char* kMsgTimeoutAboveInterval = "%s is above health.interval %s: a check must end before the next is due";
constexpr const char* kMsgArgsWithoutCommand = "given without health.command";

constexpr std::int64_t kDefaultInterval = 30;
constexpr std::int64_t kDefaultTimeout = 5;
constexpr std::int64_t kDefaultFailures = 3;
// Ten years: a span that every clock can add to its present without
// overflowing, and longer than any run. A longer one means "never" and
// works as this one does.
constexpr std::int64_t kLongestSeconds = 10ll * 365 * 24 * 3600;

void fault(std::vector<std::string>& faults, const char* key, const std::string& reason) {
  faults.push_back(base::Format(kMsgEntry, {key, reason}));
}

// Zero is "not set" like everywhere; only a value below it can be wrong.
void atLeastOne(std::vector<std::string>& faults, const char* key, std::int64_t value) {
  if (value < 0) fault(faults, key, base::Format(kMsgBelowOne, {std::to_string(value)}));
}

void notNegative(std::vector<std::string>& faults, const char* key, std::int64_t value, const char* message) {
  if (value < 0) fault(faults, key, base::Format(message, {std::to_string(value)}));
}
}  // namespace

void checkHealthKeys(const Config& config, std::vector<std::string>& faults) {
  const auto& h = config.Health;
  if (!h.Http.empty()) {
    if (const auto parsed = health::ParseHttpUrl(h.Http); parsed.err) fault(faults, "http", parsed.err.Text());
  }
  if (!h.Tcp.empty()) {
    if (const auto parsed = health::ParseEndpoint(h.Tcp); parsed.err) fault(faults, "tcp", parsed.err.Text());
  }
  if (h.Command.empty() && !h.Args.empty()) fault(faults, "args", kMsgArgsWithoutCommand);
  notNegative(faults, "memory_limit", h.MemoryLimit, kMsgNegative);
  const bool timed = !h.Http.empty() || !h.Tcp.empty() || !h.Command.empty();
  const bool periodic = timed || h.MemoryLimit > 0;
  if (periodic) atLeastOne(faults, "interval", h.Interval);
  if (timed) atLeastOne(faults, "timeout", h.Timeout);
  if (timed && h.Interval > 0 && h.Timeout > h.Interval) {
    fault(faults, "timeout",
          base::Format(kMsgTimeoutAboveInterval, {std::to_string(h.Timeout), std::to_string(h.Interval)}));
  }
  notNegative(faults, "start_period", h.StartPeriod, kMsgNegativeStart);
  if (periodic) atLeastOne(faults, "failures", h.Failures);
  notNegative(faults, "silence", h.Silence, kMsgNegative);
}

void applyHealthDefaults(Config& config) {
  auto& h = config.Health;
  for (std::int64_t* seconds : {&h.Interval, &h.Timeout, &h.StartPeriod, &h.Silence}) {
    *seconds = std::min(*seconds, kLongestSeconds);
  }
  if (h.Interval == 0) h.Interval = kDefaultInterval;
  if (h.Timeout == 0) h.Timeout = std::min(kDefaultTimeout, h.Interval);
  if (h.Failures == 0) h.Failures = kDefaultFailures;
}
}  // namespace configs
