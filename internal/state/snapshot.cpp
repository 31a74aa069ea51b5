/*
 * Turns a Snapshot into indented JSON text, in the shape the status reader later checks and
 * summarises. Keys come out in the order they are assigned here, because ordered_json keeps
 * insertion order. Sections without data (last_end, wait, stop, health) are left out whole, and
 * the reader tests for each before using it.
 */
#include "internal/state/snapshot.h"

#include <nlohmann/json.hpp>

#include "internal/state/time_text.h"

namespace state {
std::string StateText(const Snapshot& s) {
  nlohmann::ordered_json root;
  root["pid"] = s.pid;
  root["version"] = s.version;
  root["started_at"] = LocalTimeText(s.startedAt);
  root["config"] = s.config;
  root["service"] = s.service.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s.service);
  // ordered_json holds its members in a vector, so adding a key to root may move them: finish with
  // this reference before root["restarts"] is created.
  auto& child = root["child"];
  child["state"] = s.child.state;
  // Null, not 0: the reader adds the PID, launch and start time only when this is an integer.
  child["pid"] = s.child.pid == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(s.child.pid);
  child["started_at"] =
      s.child.startedAt ? nlohmann::ordered_json(LocalTimeText(*s.child.startedAt)) : nlohmann::ordered_json();
  child["launch"] = s.child.launch;
  auto& restarts = root["restarts"];
  // Names and counts pair by index alone, so restarts[2] is written as "health"; reordering one
  // array mislabels the counts.
  for (std::size_t i = 0; i < kRestartKinds.size(); ++i) restarts[std::string(kRestartKinds[i])] = s.restarts[i];
  root["window"] = {{"hard_restarts", s.window.hardRestarts}, {"limit", s.window.limit}};
  if (s.lastEnd) {
    auto& end = root["last_end"];
    // A null code makes the summary show the error instead.
    end["code"] = s.lastEnd->code ? nlohmann::ordered_json(*s.lastEnd->code) : nlohmann::ordered_json();
    if (!s.lastEnd->error.empty()) end["error"] = s.lastEnd->error;
    end["analysis"] = s.lastEnd->analysis;
    end["at"] = LocalTimeText(s.lastEnd->at);
    end["ran_seconds"] = s.lastEnd->ranSeconds;
  }
  if (s.wait) root["wait"] = {{"until", LocalTimeText(s.wait->until)}, {"reason", s.wait->reason}};
  if (s.stop) {
    root["stop"] = {{"cause", s.stop->cause},
                    {"code", s.stop->code ? nlohmann::ordered_json(*s.stop->code) : nlohmann::ordered_json()}};
  }
  if (!s.health.empty()) {
    auto& health = root["health"];
    for (const auto& check : s.health) {
      // Keyed by kind, so a second check of the same kind would replace the first.
      health[check.kind] = {{"target", check.target.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(check.target)},
                            {"healthy", check.healthy ? nlohmann::ordered_json(*check.healthy) : nlohmann::ordered_json()},
                            {"failures", check.failures},
                            {"last_failure", check.lastFailure.empty() ? nlohmann::ordered_json()
                                                                        : nlohmann::ordered_json(check.lastFailure)}};
    }
  }
  root["log_write_failures"] = s.logWriteFailures;
  root["console_lines_dropped"] = s.consoleLinesDropped;
  if (s.writtenAt) root["written_at"] = LocalTimeText(*s.writtenAt);
  // Text the child or the system gave (an analysis, an error) may hold bytes
  // that are no UTF-8; they become U+FFFD rather than stop the write.
  return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
}  // namespace state
