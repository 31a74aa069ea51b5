#pragma once
#include <string>

#include "internal/configs/config.h"

namespace configs {
// What is wrong with logging.metrics_file, as it stands on disk now, in the
// loader's "'<key path>' <reason>" form; empty when nothing is. korvalen
// replaces the file whole at every write, so the path must not name
// anything but a plain file (a device, a FIFO, a folder), nor one of
// korvalen's own files: the lock, the log and its backups, the state file
// in korvalen's folder `folder` (a start's current directory), or the
// configuration file at `configPath`.
std::string checkMetricsFile(const Config& config, const std::string& configPath, const std::string& folder);
}  // namespace configs
