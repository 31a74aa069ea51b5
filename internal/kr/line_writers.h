#pragma once
#include <functional>
#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/base/writer.h"
#include "internal/timestampPrefixWriter/model.h"

namespace kr {
// The [OUT] and [ERROR] writers of one process that prints. Each process
// printing at the same time as another gets a pair of its own, so their
// partial lines never meet in one buffer; all pairs share the one sink.
struct LineWriters {
  std::unique_ptr<timestampPrefixWriter::Model> out;
  std::unique_ptr<timestampPrefixWriter::Model> err;
  // Out first, then err; what either held is written as its last line.
  void Flush();
};

// Makes a new pair over the supervisor's sink, with the child's code page.
using MakeLineWriters = std::function<LineWriters()>;

// The tags a pair stamps on its lines, after the time.
struct LineTags {
  const char* out;
  const char* err;
};
inline constexpr LineTags kChildLineTags{"[OUT] ", "[ERROR] "};

// A maker over `sink` (which outlives every pair made) for output in
// `encoding`; fails when the encoding has no converter here.
base::Result<MakeLineWriters> LineWritersFor(base::Writer& sink, const std::string& encoding,
                                             LineTags tags = kChildLineTags);
}  // namespace kr
