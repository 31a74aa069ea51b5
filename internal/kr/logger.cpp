/*
 * Turns messages into dated lines and hands each to a sink as one block. Printf and Println read
 * the clock, build their text and meet in output, which formats before it takes the lock.
 * SupervisorLine and FatalLine share that formatting but return the text, touching no sink or
 * lock.
 */
#include "internal/kr/logger.h"

#include <utility>

#include "internal/base/format.h"
#include "internal/platform/platform.h"
#include "internal/timestampPrefixWriter/stamp.h"

namespace kr {
namespace {
constexpr std::string_view kPrefix = "[KORVALEN] ";

// "YYYY/MM/DD HH:MM:SS ", prefix, message, and a line feed unless the
// message brought its own.
std::string datedLine(std::chrono::system_clock::time_point moment, std::string_view prefix,
                      std::string_view message) {
  std::string line;
  // The 20 is 19 characters of date and time plus the space after them; the 1 is the line feed.
  line.reserve(20 + prefix.size() + message.size() + 1);
  timestampPrefixWriter::AppendDateTime(line, platform::ToLocal(moment), '/');
  line += ' ';
  line += prefix;
  line += message;
  // back() is valid even with an empty prefix and message, as the space after the time is already
  // there.
  if (line.back() != '\n') line += '\n';
  return line;
}
}  // namespace

Logger::Logger(base::Writer& sink, Clock clock) : sink(sink), clock(std::move(clock)) {
  if (!this->clock) this->clock = [] { return std::chrono::system_clock::now(); };
}

void Logger::Printf(std::string_view format, std::initializer_list<std::string_view> args) {
  const auto moment = clock();
  output(moment, base::Format(format, args));
}

void Logger::Println(std::string_view text) {
  const auto moment = clock();
  std::string message(text);
  message += '\n';
  output(moment, message);
}

void Logger::output(std::chrono::system_clock::time_point moment, std::string_view message) {
  const std::string line = datedLine(moment, kPrefix, message);
  // Stamps are read outside the lock, so two threads may write their lines slightly out of time
  // order.
  std::lock_guard lock(mu);
  sink.Write(line);
}

std::string SupervisorLine(std::string_view message) {
  return datedLine(std::chrono::system_clock::now(), kPrefix, message);
}

std::string FatalLine(std::string_view message) {
  return FatalLine(message, std::chrono::system_clock::now());
}

std::string FatalLine(std::string_view message, std::chrono::system_clock::time_point moment) {
  return datedLine(moment, {}, message);
}
}  // namespace kr
