#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace rotatinglog {
// How the active file's name splits: "logs/korvalen.log" lies in "logs" and
// its backups are "korvalen" + "-" + time + ".log". A full stop in the
// directory part does not start the extension.
struct NameParts {
  std::string directory;  // empty: the current directory
  std::string prefix;     // "korvalen"
  std::string extension;  // ".log", or empty when the name has no full stop
};
NameParts splitName(const std::string& filename);

// The directory and a name in it; just the name for the current directory.
std::string joinPath(const std::string& directory, const std::string& name);

// The 23-character time of a backup name, "2025-10-27T06-18-45.123", in local
// time (or UTC); milliseconds are cut off, never rounded up.
std::string formatBackupTime(std::chrono::system_clock::time_point moment, bool local);

// The file name (no directory) of a backup made at `moment`.
std::string backupName(const NameParts& parts, std::chrono::system_clock::time_point moment,
                       bool local);

// The moment in a backup's or compressed backup's file name, read in the zone
// it was written in. No value unless the name is exactly prefix, hyphen, a
// valid time in the backup layout (the hour may have one digit) and the
// extension, optionally followed by ".gz". Times the clock cannot hold
// (before 1678, after 2261) make no backup either.
std::optional<std::chrono::system_clock::time_point> parseBackupName(const NameParts& parts,
                                                                     std::string_view name,
                                                                     bool local);
}  // namespace rotatinglog
