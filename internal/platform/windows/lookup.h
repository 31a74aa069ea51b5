#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

// Which file a Windows launch runs: PATHEXT extensions, the current directory
// and PATH for a bare name, absolute and relative paths, and the refusal of a
// program found relative to the current directory. Pure rules over a small
// view of the machine, so they are tested on every system; the Windows launch
// hands in the real file system and environment.
namespace platform::win {

// What the lookup asks of the machine. Relative paths are taken relative to
// the supervisor's current directory.
class LookupSystem {
 public:
  enum class Kind { Missing, File, Directory };
  virtual ~LookupSystem() = default;
  virtual Kind Probe(const std::string& path) = 0;
  // No value when the variable is not set at all (an empty one is set).
  virtual std::optional<std::string> Getenv(const std::string& name) = 0;
  // Whether both paths name one and the same existing file.
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;
  // The absolute, normalised form of a path, or no value when the system
  // rejects it.
  virtual std::optional<std::string> FullPath(const std::string& path) = 0;
};

// The executable extensions: PATHEXT in lower case, split at ";", empty
// pieces dropped, "." put in front where missing; ".com", ".exe", ".bat",
// ".cmd" when PATHEXT is unset or empty.
std::vector<std::string> ExecutableExtensions(const std::optional<std::string>& pathext);

// PATH split at every ";" outside double quotes, the quotes then removed.
// Empty entries stay (the caller skips them).
std::vector<std::string> SplitSearchPath(std::string_view path);

// Lexical path forms with Windows separators: Clean drops "." and empty
// elements, resolves ".." where it can and turns "/" into "\"; Join puts one
// separator between the two parts (none after a bare drive "C:") and cleans.
std::string CleanPath(std::string_view path);
std::string JoinPath(std::string_view dir, std::string_view name);
// Drive and root ("C:\x", "C:/x") or a network path ("\\server\share\x").
bool IsAbsolutePath(std::string_view path);

// The program to start for `program` as configured, with the child's working
// directory (empty: none). A bare name goes through the current directory and
// PATH; an absolute path is taken as it is when its extension is executable
// and probed otherwise; other paths are probed relative to the working
// directory (or, with a drive or a leading separator, to the supervisor's
// current one). Errors read `exec: "NAME": REASON`.
base::Result<std::string> LookupProgram(const std::string& program, const std::string& workingDirectory,
                                        LookupSystem& system);

// The application path to hand to CreateProcessW when the child gets the
// working directory `dir`: Windows resolves a relative program path against
// the supervisor's current directory, but the child's directory is meant.
// No value for a path that names no file at all ("" or a bare "C:").
std::optional<std::string> ResolveAgainstDirectory(const std::string& dir, const std::string& program,
                                                   LookupSystem& system);

}  // namespace platform::win
