#pragma once
#include <cstdint>
#include <string>

namespace health {
// "неудача", "неудачи" or "неудач", as the number before it asks:
// 1 неудача, 3 неудачи, 5 неудач, 21 неудача.
std::string FailuresInARow(std::int64_t n);
// After "после": 1 неудачи, 3 неудач, 21 неудачи.
std::string FailuresAfter(std::int64_t n);
}  // namespace health
