#include "internal/kr/line_writers.h"

#include <utility>

#include "internal/platform/platform.h"

namespace kr {
namespace {
// What each line goes through before it is stamped: nothing for UTF-8, else
// a converter of its own, as each stream's writer runs on its own thread.
base::Result<timestampPrefixWriter::LineTransform> lineTransform(const std::string& encoding) {
  auto [converter, err] = platform::OpenTextConverter(encoding);
  if (err || converter == nullptr) return {{}, err};
  std::shared_ptr<platform::TextConverter> shared = std::move(converter);
  return {[shared](std::string_view line) { return shared->ToUtf8(line); }, {}};
}
}  // namespace

void LineWriters::Flush() {
  out->Flush();
  err->Flush();
}

base::Result<MakeLineWriters> LineWritersFor(base::Writer& sink, const std::string& encoding, LineTags tags) {
  // Opened once now, so that a name without a converter fails at start
  // rather than at the first stop command.
  if (auto [probe, err] = lineTransform(encoding); err) return {{}, err};
  MakeLineWriters make = [&sink, encoding, tags] {
    // The converter opened fine at start; it cannot fail for the same name.
    LineWriters writers;
    writers.out = timestampPrefixWriter::New(sink, tags.out, {}, lineTransform(encoding).value);
    writers.err = timestampPrefixWriter::New(sink, tags.err, {}, lineTransform(encoding).value);
    return writers;
  };
  return {std::move(make), {}};
}
}  // namespace kr
