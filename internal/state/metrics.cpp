/*
 * Turns one snapshot into the whole text of a metrics page, in memory and without touching a file.
 * MetricsText walks the snapshot in a fixed order and hands each value, already made into text, to
 * an Exposition, which appends to one growing string. A family's header has to be appended before
 * its samples. Values the snapshot lacks, such as a start time or a last end, leave out their
 * family instead of showing a made-up zero.
 */
#include "internal/state/metrics.h"

#include <chrono>
#include <cstdio>

namespace state {
namespace {
// A label value as the format quotes it.
std::string labelValue(std::string_view text) {
  // One pass over the input, so a backslash added here is not escaped again: a\b"c becomes
  // a\\b\"c. A raw quote or line feed would end the value or the sample early.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

class Exposition {
 public:
  // The folder is escaped once here, since every sample repeats it.
  explicit Exposition(const std::string& folder) : folderLabel("folder=\"" + labelValue(folder) + "\"") {}

  void Family(const char* name, const char* type, const char* help) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  // `labels`: more labels before the folder's, each `name="value"`.
  void Sample(const char* name, const std::string& value, const std::string& labels = "") {
    // `labels` goes in as it stands, so the caller escapes its values; the comma is added only
    // when there are some, giving {folder="x"} or {kind="hard",folder="x"}.
    text += std::string(name) + "{" + labels + (labels.empty() ? "" : ",") + folderLabel + "} " + value + "\n";
  }

  std::string text;

 private:
  std::string folderLabel;
};

std::string number(std::int64_t n) { return std::to_string(n); }

std::string unixSeconds(Clock::time_point moment) {
  const double seconds = std::chrono::duration<double>(moment.time_since_epoch()).count();
  char text[32];
  // Three decimals keep the milliseconds: 1797550000 s gives "1797550000.000", well inside the
  // buffer.
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}
}  // namespace

std::string MetricsText(const Snapshot& s) {
  Exposition out(s.folder);
  out.Family("korvalen_child_up", "gauge", "Whether the child runs now (1) or not (0).");
  // Any other state, "waiting" and "stopping" among them, counts as 0.
  out.Sample("korvalen_child_up", s.child.state == "running" ? "1" : "0");
  if (s.child.startedAt) {
    out.Family("korvalen_child_start_time_seconds", "gauge", "When the child last started, in Unix seconds.");
    out.Sample("korvalen_child_start_time_seconds", unixSeconds(*s.child.startedAt));
  }
  out.Family("korvalen_restarts_total", "counter", "Restarts of the child since korvalen started, by kind.");
  for (std::size_t i = 0; i < kRestartKinds.size(); ++i) {
    // The index ties each count to its name, so both arrays must keep the same order. Kinds still
    // at zero are written too.
    out.Sample("korvalen_restarts_total", number(s.restarts[i]), "kind=\"" + std::string(kRestartKinds[i]) + "\"");
  }
  out.Family("korvalen_window_restarts", "gauge", "Hard restarts inside the restart window.");
  out.Sample("korvalen_window_restarts", number(s.window.hardRestarts));
  out.Family("korvalen_window_limit", "gauge", "Hard restarts the window allows before the emergency stop.");
  out.Sample("korvalen_window_limit", number(s.window.limit));
  if (s.lastEnd) {
    out.Family("korvalen_last_exit_code", "gauge", "The exit code of the child's last end (-1: not waited for).");
    // An end without a code becomes -1, while no end at all gives no series.
    out.Sample("korvalen_last_exit_code", number(s.lastEnd->code.value_or(-1)));
  }
  if (!s.health.empty()) {
    out.Family("korvalen_health_up", "gauge", "Whether each health check passes now (1) or has failed (0).");
    // A check not yet run in this run has no value to give.
    for (const auto& check : s.health) {
      if (!check.healthy) continue;
      // Kind and target together tell the checks apart.
      out.Sample("korvalen_health_up", *check.healthy ? "1" : "0",
                 "check=\"" + labelValue(check.kind) + "\",target=\"" + labelValue(check.target) + "\"");
    }
  }
  for (const auto& check : s.health) {
    if (!check.memoryBytes) continue;
    out.Family("korvalen_child_memory_bytes", "gauge", "The memory of the child's process tree at its last sample.");
    out.Sample("korvalen_child_memory_bytes", number(*check.memoryBytes));
  }
  out.Family("korvalen_log_write_failures_total", "counter", "Times writing korvalen.log began to fail.");
  out.Sample("korvalen_log_write_failures_total", number(s.logWriteFailures));
  out.Family("korvalen_console_lines_dropped_total", "counter", "Lines the console did not take.");
  out.Sample("korvalen_console_lines_dropped_total", number(s.consoleLinesDropped));
  out.Family("korvalen_info", "gauge", "korvalen's version.");
  out.Sample("korvalen_info", "1", "version=\"" + labelValue(s.version) + "\"");
  return out.text;
}
}  // namespace state
