#pragma once
#include <optional>
#include <string>

namespace state {
// The configuration file the korvalen of `folder` was started with, as its
// korvalen.state records it (absolute); none when there is no such file or
// it names none.
std::optional<std::string> RecordedConfig(const std::string& folder);
}  // namespace state
