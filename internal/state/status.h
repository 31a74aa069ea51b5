#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "internal/state/snapshot.h"

namespace state {
// What -status prints and ends with.
struct StatusAnswer {
  int exitCode = 0;
  std::string out;  // standard output: the summary, or the JSON object
  std::string err;  // standard error: why there is nothing to show
};

// Exit codes: korvalen and its child run, and every health check passes (or
// none is set, or none has run yet); korvalen runs and its child does not
// (or korvalen has written no state yet); no korvalen runs there (with or
// without a state file it left); the state file cannot be read or is no
// state file of ours; korvalen and its child run, but a health check fails
// now (a readiness probe's "not ready").
inline constexpr int kStatusChildRuns = 0;
inline constexpr int kStatusChildDown = 1;
inline constexpr int kStatusNotRunning = 3;
inline constexpr int kStatusUnreadable = 4;
inline constexpr int kStatusCheckFails = 5;

// The state of the korvalen of `folder` ("" for the current one): whether
// it runs, by its folder lock alone, and what its korvalen.state says. With
// `json` the file's object with "running" added; else a short summary in
// Russian, with uptimes counted up to `now`.
StatusAnswer QueryStatus(const std::string& folder, bool json, Clock::time_point now = Clock::now());

// Where the answer's messages say the files are.
struct StatusPlace {
  std::string folder;     // absolute
  std::string stateFile;  // korvalen.state in it
};
// The answer for a state file of `bytes` (none: no file) and a lock held
// by `holder` (none: not held; 0: by a korvalen that has not written its
// id yet), touching no file.
StatusAnswer AnswerFor(const std::optional<std::string>& bytes, const StatusPlace& place,
                       std::optional<std::int64_t> holder, bool json, Clock::time_point now);
}  // namespace state
