#pragma once
#include <string_view>

#include "internal/base/writer.h"

namespace kr {
// Hands every block to the console and then to the log file, each in one
// write. It has no lock of its own: each destination locks for its write, so
// a block arrives whole at both, but two writers may pass each other between
// the console and the file.
class CombinedWriter : public base::Writer {
 public:
  // Both destinations are shared, not owned, and must outlive this sink.
  CombinedWriter(base::Writer& console, base::Writer& logFile);

  // Writes the block to the console, then to the log file, even when the
  // console refused it: a dead console must not silence the log. Returns the
  // console's count and error when it failed (a short count without an error
  // reads "short write"), else the block's length. The log file's failures
  // are its own to tell and count: a full disk is no fault of the child's
  // output, and must not end its copying or count as a failed run.
  base::WriteResult Write(std::string_view block) override;

 private:
  base::Writer& console;
  base::Writer& logFile;
};
}  // namespace kr
