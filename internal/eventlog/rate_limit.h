#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

// Keeps a crash loop from flooding the event log: at most kMaxEvents of one
// code in any kSpan; the rest are counted, and the count is told once the
// kSpan from the first one left out is over (or at the stop). Times come from
// the caller, so tests need no clock. The caller locks.
namespace eventlog {

class RateLimit {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr int kMaxEvents = 10;
  static constexpr std::chrono::seconds kSpan{60};

  struct LeftOut {
    std::uint16_t code;
    std::int64_t count;
    bool operator==(const LeftOut&) const = default;
  };

  // Whether an event with `code` may be written at `now`; false counts it.
  bool Admit(std::uint16_t code, Time now);
  // The counts whose span is over by `now`, each told once, by code.
  std::vector<LeftOut> Due(Time now);
  // Every count not yet told, by code.
  std::vector<LeftOut> TakeAll();
  // When the first count falls due; none while nothing is left out.
  std::optional<Time> NextDue() const;

 private:
  struct PerCode {
    std::deque<Time> written;  // within the last kSpan, oldest first
    std::int64_t leftOut = 0;
    Time firstLeftOut;
  };
  std::map<std::uint16_t, PerCode> codes;
};

}  // namespace eventlog
