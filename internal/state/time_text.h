#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace state {
// A moment as RFC 3339 text in local time with the local offset, to the
// second: "2026-12-17T23:38:49+03:00" ("Z" is never written).
std::string LocalTimeText(std::chrono::system_clock::time_point moment);

// The moment that RFC 3339 text of that form stands for, fractions of a
// second and "Z" accepted; no value for anything else.
std::optional<std::chrono::system_clock::time_point> ParseTimeText(std::string_view text);
}  // namespace state
