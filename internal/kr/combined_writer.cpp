#include "internal/kr/combined_writer.h"

namespace kr {
namespace {
base::WriteResult writeWhole(base::Writer& destination, std::string_view block) {
  base::WriteResult result = destination.Write(block);
  if (!result.err && result.n < block.size()) result.err = base::Error("short write");
  return result;
}
}  // namespace

CombinedWriter::CombinedWriter(base::Writer& console, base::Writer& logFile)
    : console(console), logFile(logFile) {}

base::WriteResult CombinedWriter::Write(std::string_view block) {
  base::WriteResult onConsole = writeWhole(console, block);
  logFile.Write(block);
  if (onConsole.err) return onConsole;
  return {block.size(), {}};
}
}  // namespace kr
