#include "internal/configs/unknown_keys.h"

#include <algorithm>
#include <optional>

#include "internal/base/format.h"

namespace configs {
namespace {
constexpr const char* kMsgUnknown = "⚠️  Неизвестный ключ %s";
constexpr const char* kMsgUnknownMeant = "⚠️  Неизвестный ключ %s (может быть, %s?)";
// Further apart than this, a key is no misspelling of another.
constexpr std::size_t kMaxEdits = 2;

std::string_view sectionOf(std::string_view path) { return path.substr(0, path.find('.')); }
std::string_view keyOf(std::string_view path) {
  const std::size_t dot = path.find('.');
  return dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}

// The one candidate closest to `name`, within kMaxEdits; none when two
// different ones are equally close, as the guess would be a coin's.
std::optional<std::string> closest(std::string_view name, const std::vector<std::string>& candidates,
                                   std::string_view (*part)(std::string_view)) {
  std::optional<std::string> best;
  std::size_t bestDistance = kMaxEdits + 1;
  bool tie = false;
  for (const auto& candidate : candidates) {
    const std::size_t distance = editDistance(name, part(candidate));
    if (distance == 0 || distance > kMaxEdits) continue;
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
      tie = false;
    } else if (distance == bestDistance && part(*best) != part(candidate)) {
      tie = true;
    }
  }
  if (tie) return std::nullopt;
  return best;
}

std::string warning(const std::string& key, const std::optional<std::string>& meant) {
  const std::string shown = base::EscapeUnprintable(key);
  if (!meant) return base::Format(kMsgUnknown, {shown});
  return base::Format(kMsgUnknownMeant, {shown, *meant});
}

// What an unknown key of a known section probably meant: the same key where
// another section reads it, else the closest key of its own section, else
// the closest anywhere.
std::optional<std::string> meantKey(std::string_view section, std::string_view key,
                                    const std::vector<std::string>& known) {
  for (const auto& path : known) {
    if (keyOf(path) == key) return path;
  }
  std::vector<std::string> own;
  for (const auto& path : known) {
    if (sectionOf(path) == section) own.push_back(path);
  }
  if (auto near = closest(key, own, keyOf)) return near;
  return closest(key, known, keyOf);
}
}  // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

std::vector<std::string> unknownKeyWarnings(const Value& sections, const std::vector<std::string>& known) {
  std::vector<std::string> sectionNames;
  for (const auto& path : known) {
    const std::string section(sectionOf(path));
    if (std::find(sectionNames.begin(), sectionNames.end(), section) == sectionNames.end()) {
      sectionNames.push_back(section);
    }
  }
  std::vector<std::string> lines;
  for (const Entry& section : sections.entries) {
    if (std::find(sectionNames.begin(), sectionNames.end(), section.key) == sectionNames.end()) {
      lines.push_back(warning(section.key, closest(section.key, sectionNames, sectionOf)));
      continue;
    }
    // A section that is no mapping is a fault of its own, reported elsewhere.
    if (section.value.kind != Value::Kind::Map) continue;
    for (const Entry& field : section.value.entries) {
      const std::string path = section.key + "." + field.key;
      if (std::find(known.begin(), known.end(), path) != known.end()) continue;
      lines.push_back(warning(path, meantKey(section.key, field.key, known)));
    }
  }
  return lines;
}
}  // namespace configs
