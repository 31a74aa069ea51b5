#pragma once
#include <string>

#include "internal/state/snapshot.h"

namespace state {
// The snapshot in the Prometheus text exposition format, each series with
// its HELP and TYPE lines and a folder label of korvalen's folder, so that
// several korvalen can share one collector folder; ends with a line feed.
std::string MetricsText(const Snapshot& snapshot);
}  // namespace state
