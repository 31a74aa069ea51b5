/*
 * Admits events against a sliding span kept per code and turns refusals into counts. Admit opens
 * or raises a count, Due and TakeAll hand counts out and reset them, and NextDue tells when Due
 * will next have one.
 */
#include "internal/eventlog/rate_limit.h"

namespace eventlog {

bool RateLimit::Admit(std::uint16_t code, Time now) {
  PerCode& c = codes[code];
  while (!c.written.empty() && now - c.written.front() >= kSpan) c.written.pop_front();
  if (c.written.size() < kMaxEvents) {
    c.written.push_back(now);
    return true;
  }
  // Only the first refusal since the last telling sets the start, so later ones do not push the
  // due time back.
  if (c.leftOut++ == 0) c.firstLeftOut = now;
  return false;
}

std::vector<RateLimit::LeftOut> RateLimit::Due(Time now) {
  std::vector<LeftOut> due;
  for (auto& [code, c] : codes) {
    if (c.leftOut == 0 || now - c.firstLeftOut < kSpan) continue;
    due.push_back({code, c.leftOut});
    c.leftOut = 0;
  }
  return due;
}

std::vector<RateLimit::LeftOut> RateLimit::TakeAll() {
  std::vector<LeftOut> all;
  for (auto& [code, c] : codes) {
    if (c.leftOut == 0) continue;
    all.push_back({code, c.leftOut});
    c.leftOut = 0;
  }
  return all;
}

std::optional<RateLimit::Time> RateLimit::NextDue() const {
  std::optional<Time> next;
  for (const auto& [code, c] : codes) {
    if (c.leftOut > 0 && (!next || c.firstLeftOut + kSpan < *next)) next = c.firstLeftOut + kSpan;
  }
  return next;
}
}  // namespace eventlog
