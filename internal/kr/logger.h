#pragma once
#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/writer.h"

namespace kr {
// The supervisor log: every message of the supervisor becomes one line
// "YYYY/MM/DD HH:MM:SS [KORVALEN] message\n" (local time, read before the
// message is built), handed to the sink in one write under the log's own
// lock. Called from the run loop and the signal listener at once. Errors of
// the sink are dropped: a lost log line must not stop supervision.
class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `sink` is shared, not owned. Tests hand in a clock; everyone else gets
  // the system clock.
  explicit Logger(base::Writer& sink, Clock clock = {});

  // Fills `format` with base::Format; one line feed ends the line, none is
  // added when the filled text already ends with one.
  void Printf(std::string_view format, std::initializer_list<std::string_view> args);
  // Writes `text` followed by a line feed.
  void Println(std::string_view text);

 private:
  void output(std::chrono::system_clock::time_point moment, std::string_view message);

  base::Writer& sink;
  Clock clock;
  std::mutex mu;
};

// One line of the supervisor log for `message` at this moment, for a writer
// that must not go through the log's sink: the header, "[KORVALEN] ", the
// message and one line feed.
std::string SupervisorLine(std::string_view message);

// A fatal start-up message for standard error, written before the supervisor
// log exists: the same date and time header, no prefix, one line feed unless
// the message already ends with one.
std::string FatalLine(std::string_view message);
std::string FatalLine(std::string_view message, std::chrono::system_clock::time_point moment);
}  // namespace kr
