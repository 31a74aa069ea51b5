/*
 * Cuts a lock file's text into lines and fills a LockHolder from them: the first line must be the
 * id, later ones may stand in any order, and unknown ones are passed over.
 */
#include "internal/platform/lock_notes.h"

#include <charconv>
#include <string>
#include <utility>

namespace platform {
namespace {
constexpr std::string_view kStopping = "stopping";
constexpr std::string_view kService = "service ";
constexpr std::string_view kNoEvents = "no-events";
}  // namespace

std::optional<LockHolder> ReadLockNotes(std::string_view content) {
  LockHolder holder;
  bool first = true;
  while (!content.empty()) {
    const auto feed = content.find('\n');
    std::string_view line = content.substr(0, feed);
    // On an unended last line npos + 1 would wrap to 0 and read the same text forever.
    content = feed == std::string_view::npos ? std::string_view() : content.substr(feed + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (std::exchange(first, false)) {
      const auto [end, err] = std::from_chars(line.data(), line.data() + line.size(), holder.pid);
      // The end is compared because from_chars reads "12ab" as 12 without an error.
      if (err != std::errc() || end != line.data() + line.size() || holder.pid <= 0) return std::nullopt;
    } else if (line == kStopping) {
      holder.stopping = true;
    } else if (line == kNoEvents) {
      holder.refusesEvents = true;
    } else if (line.starts_with(kService)) {
      holder.service = std::string(line.substr(kService.size()));
    }
  }
  if (first) return std::nullopt;
  return holder;
}
}  // namespace platform
