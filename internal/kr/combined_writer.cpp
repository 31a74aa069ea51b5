/*
 * Passes each block to the log file and the console, then shows the lines the file queued
 * meanwhile.
 */
#include "internal/kr/combined_writer.h"

namespace kr {
namespace {
// A short count without an error reads "short write".
base::WriteResult whole(base::WriteResult result, std::size_t size) {
  if (!result.err && result.n < size) result.err = base::Error("short write");
  return result;
}
}  // namespace

CombinedWriter::CombinedWriter(ConsoleWriter& console, base::Writer& logFile)
    : console(console), logFile(logFile) {}

base::WriteResult CombinedWriter::Write(std::string_view block) {
  // The file goes first: the console is told whether the log has the block, and the file's own
  // lines must be queued before they are collected below.
  const bool inLog = !whole(logFile.Write(block), block.size()).err;
  const base::WriteResult onConsole = whole(console.WriteBeside(block, inLog), block.size());
  std::string shown;
  {
    std::lock_guard lock(mu);
    // Empties the queue under the lock, so each line is shown once, and leaves the console write
    // outside it.
    shown.swap(afterBlock);
  }
  if (!shown.empty()) console.Write(shown);
  if (onConsole.err) return onConsole;
  return {block.size(), {}};
}

void CombinedWriter::ShowAfterBlock(std::string_view line) {
  std::lock_guard lock(mu);
  // Appends, as several lines may come before the next collection.
  afterBlock += line;
}
}  // namespace kr
