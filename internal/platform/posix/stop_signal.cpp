// The signals a stop may ask a child with: those an application is commonly
// told to finish with, never one that would end it without a chance
// (KILL, STOP) or one that means a fault (SEGV, ABRT).
#include <signal.h>

#include <charconv>
#include <optional>
#include <string>

#include "internal/base/format.h"
#include "internal/platform/platform.h"

namespace platform {
namespace {
constexpr const char* kMsgUnknown =
    "unknown stop signal %q: expected INT, TERM, HUP, QUIT, USR1, USR2, WINCH (with or without SIG) or their numbers";
constexpr const char* kMsgUnknownRequest =
    "unknown signal %q: expected INT, TERM, HUP, QUIT, USR1, USR2, WINCH (with or without SIG) or their numbers";

struct Known {
  const char* name;
  int number;
};
// Names stand without their SIG, which lookUp strips from the input and named puts back, so TERM,
// sigterm and SIGTERM's number all yield the name SIGTERM. The numbers come from signal.h because
// some, such as SIGUSR1, differ between systems.
constexpr Known kKnown[] = {{"INT", SIGINT},   {"TERM", SIGTERM}, {"HUP", SIGHUP},    {"QUIT", SIGQUIT},
                            {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"WINCH", SIGWINCH}};

// Folds ASCII letters alone, so the result does not depend on the locale.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

StopSignal named(const Known& known) { return {known.number, std::string("SIG") + known.name}; }

std::optional<StopSignal> lookUp(std::string_view text) {
  int number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The number must take up the whole text: 15 is looked up as a number, while 15x is compared
  // with the names and matches none.
  const bool isNumber = ec == std::errc() && end == text.data() + text.size();
  std::string name = upper(text);
  if (name.rfind("SIG", 0) == 0) name.erase(0, 3);
  for (const Known& known : kKnown) {
    if (isNumber ? number == known.number : name == known.name) return named(known);
  }
  return std::nullopt;
}
}  // namespace

base::Result<StopSignal> ParseStopSignal(std::string_view text) {
  // Empty text means the default here; ParseRequestSignal hands it to lookUp, which finds nothing,
  // and so reports an error.
  if (text.empty()) return {{SIGTERM, "SIGTERM"}, {}};
  if (auto signal = lookUp(text)) return {std::move(*signal), {}};
  return {{}, base::Error(base::Format(kMsgUnknown, {std::string(text)}))};
}

// Going through decimal text keeps one table in charge: a number outside it, such as SIGKILL's 9,
// gives nullopt.
std::optional<StopSignal> RequestSignalNumbered(int number) { return lookUp(std::to_string(number)); }

base::Result<StopSignal> ParseRequestSignal(std::string_view text) {
  if (auto signal = lookUp(text)) return {std::move(*signal), {}};
  return {{}, base::Error(base::Format(kMsgUnknownRequest, {std::string(text)}))};
}
}  // namespace platform
