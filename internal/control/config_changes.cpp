/*
 * Compares two loaded configurations key by key and turns each difference into a log line. One
 * Comparison gathers the lines in the order of the calls made on it, and a call that finds no
 * difference adds nothing. CompareConfigs goes through the application keys first, because the
 * application flag is read off whether any line exists at that point. HealthChanged gives a yes or
 * no for the health section alone from its own list of fields, so a new health key has to be added
 * in both places.
 */
#include "internal/control/config_changes.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "internal/base/format.h"

namespace control {
namespace {
// Filled in this order: key name, value before, value after.
constexpr const char* kMsgChanged = "Изменено: %s %s → %s";
constexpr const char* kMsgEnvironmentChanged = "Изменено: application.environment: %s";

// The overloads of shown let one template serve each field type. Text goes in unquoted, so an
// empty value leaves two spaces before the arrow.
std::string shown(const std::string& text) { return text; }
// An int argument would be ambiguous between this overload and the bool one, so a numeric key
// needs std::int64_t.
std::string shown(std::int64_t number) { return std::to_string(number); }
std::string shown(bool flag) { return flag ? "true" : "false"; }
std::string shown(const std::vector<std::string>& list) { return base::FormatList(list); }
std::string shown(const std::vector<std::int64_t>& numbers) {
  std::vector<std::string> texts;
  for (const std::int64_t number : numbers) texts.push_back(std::to_string(number));
  return base::FormatList(texts);
}

class Comparison {
 public:
  ConfigChanges changes;

  template <typename T>
  void key(const char* name, const T& before, const T& after) {
    // Lists compare by position: args [a, b] against [b, a] is a change.
    if (before == after) return;
    changes.lines.push_back(base::Format(kMsgChanged, {name, shown(before), shown(after)}));
  }

  // Changed or removed-ness changed: the name; new: "+NAME"; gone: "-NAME".
  void environment(const std::vector<configs::Variable>& before, const std::vector<configs::Variable>& after) {
    // The iterator points into the list passed in, so compare it with the end of that same list.
    const auto named = [](const std::vector<configs::Variable>& list, const std::string& name) {
      return std::find_if(list.begin(), list.end(), [&](const configs::Variable& v) { return v.Name == name; });
    };
    std::vector<std::string> names;
    // Changed and new names follow the order of the new list, removed ones come last in the order
    // of the old. From KV_V=one, KV_OLD=x to KV_V=two, KV_NEW=1 the line reads "KV_V, +KV_NEW,
    // -KV_OLD".
    for (const auto& variable : after) {
      const auto old = named(before, variable.Name);
      // This test comes first because the branch after it dereferences the iterator.
      if (old == before.end()) {
        names.push_back("+" + variable.Name);
      } else if (old->Value != variable.Value) {
        names.push_back(variable.Name);
      }
    }
    for (const auto& variable : before) {
      if (named(after, variable.Name) == after.end()) names.push_back("-" + variable.Name);
    }
    // Without this an unchanged environment would add a line and set the application flag.
    if (names.empty()) return;
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
    changes.lines.push_back(base::Format(kMsgEnvironmentChanged, {joined}));
  }
};
}  // namespace

ConfigChanges CompareConfigs(const configs::Config& before, const configs::Config& after) {
  Comparison c;
  const auto& a = before.Application;
  const auto& b = after.Application;
  c.key("application.command", a.Command, b.Command);
  c.key("application.args", a.Args, b.Args);
  c.key("application.working_directory", a.WorkingDirectory, b.WorkingDirectory);
  c.key("application.emergency_stop_command", a.EmergencyStopCommand, b.EmergencyStopCommand);
  c.key("application.emergency_stop_args", a.EmergencyStopArgs, b.EmergencyStopArgs);
  c.key("application.kill_process_tree", a.KillProcessTree, b.KillProcessTree);
  c.key("application.output_encoding", a.OutputEncoding, b.OutputEncoding);
  c.key("application.stop_timeout", a.StopTimeout, b.StopTimeout);
  c.key("application.stop_signal", a.StopSignal, b.StopSignal);
  c.key("application.stop_command", a.StopCommand, b.StopCommand);
  c.key("application.stop_args", a.StopArgs, b.StopArgs);
  c.environment(a.Environment, b.Environment);
  // Must stay after the last application key and before the first restart key: a line from another
  // section, such as restart.delay 5 → 10, would otherwise set the flag.
  c.changes.application = !c.changes.lines.empty();

  const auto& r = before.Restart;
  const auto& s = after.Restart;
  c.key("restart.delay", r.Delay, s.Delay);
  c.key("restart.max_restarts", r.MaxRestarts, s.MaxRestarts);
  c.key("restart.window", r.Window, s.Window);
  c.key("restart.soft_restart_code", r.SoftRestartCode, s.SoftRestartCode);
  c.key("restart.max_delay", r.MaxDelay, s.MaxDelay);
  c.key("restart.stop_exit_codes", r.StopExitCodes, s.StopExitCodes);
  c.key("restart.schedule", r.Schedule, s.Schedule);

  const auto& h = before.Health;
  const auto& i = after.Health;
  c.key("health.http", h.Http, i.Http);
  c.key("health.tcp", h.Tcp, i.Tcp);
  c.key("health.command", h.Command, i.Command);
  c.key("health.args", h.Args, i.Args);
  c.key("health.memory_limit", h.MemoryLimit, i.MemoryLimit);
  c.key("health.interval", h.Interval, i.Interval);
  c.key("health.timeout", h.Timeout, i.Timeout);
  c.key("health.start_period", h.StartPeriod, i.StartPeriod);
  c.key("health.failures", h.Failures, i.Failures);
  c.key("health.silence", h.Silence, i.Silence);

  const auto& l = before.Logging;
  const auto& m = after.Logging;
  c.key("logging.max_size", l.MaxSize, m.MaxSize);
  c.key("logging.max_backups", l.MaxBackups, m.MaxBackups);
  c.key("logging.max_age", l.MaxAge, m.MaxAge);
  c.key("logging.compress", l.Compress, m.Compress);
  c.key("logging.metrics_file", l.MetricsFile, m.MetricsFile);
  return c.changes;
}
bool HealthChanged(const configs::Config& before, const configs::Config& after) {
  const auto& a = before.Health;
  const auto& b = after.Health;
  // The tuples hold references, so nothing is copied. Both lists must name the fields in the same
  // order, since they are compared by position.
  return std::tie(a.Http, a.Tcp, a.Command, a.Args, a.MemoryLimit, a.Interval, a.Timeout, a.StartPeriod, a.Failures,
                  a.Silence) != std::tie(b.Http, b.Tcp, b.Command, b.Args, b.MemoryLimit, b.Interval, b.Timeout,
                                         b.StartPeriod, b.Failures, b.Silence);
}
}  // namespace control
