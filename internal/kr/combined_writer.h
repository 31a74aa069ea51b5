#pragma once
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/writer.h"
#include "internal/kr/console_writer.h"

namespace kr {
// Hands every block to the log file and then to the console, each in one
// write. It has no lock of its own: each destination locks for its write, so
// a block arrives whole at both, but two writers may pass each other between
// the console and the file.
class CombinedWriter : public base::Writer {
 public:
  // Both destinations are shared, not owned, and must outlive this sink.
  CombinedWriter(ConsoleWriter& console, base::Writer& logFile);

  // Writes the block to the log file, then to the console, telling it
  // whether the file took the block whole; neither failure keeps the block
  // from the other: a dead console must not silence the log. Returns the
  // console's count and error when it failed (a short count without an error
  // reads "short write"), else the block's length. The log file's failures
  // are its own to tell and count: a full disk is no fault of the child's
  // output, and must not end its copying or count as a failed run.
  base::WriteResult Write(std::string_view block) override;

  // A line that the log file tells of itself while it takes a block (it
  // failed, came back, was begun anew): the console gets it right after
  // that block, so that it follows the line that caused it there, as it
  // would in the file.
  void ShowAfterBlock(std::string_view line);

 private:
  ConsoleWriter& console;
  base::Writer& logFile;
  std::mutex mu;
  std::string afterBlock;  // guarded by mu
};
}  // namespace kr
