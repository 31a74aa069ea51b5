#pragma once
#include <cstddef>
#include <string_view>

#include "internal/base/error.h"

namespace base {
// Count of bytes taken and the error that stopped the rest, if any.
struct WriteResult {
  std::size_t n = 0;
  Error err;
};

// A byte sink: the console, a file, the combined sink, a line writer.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes the whole block in one call, or reports how far it got and why not.
  virtual WriteResult Write(std::string_view block) = 0;
  // After a failed Write: the destination is gone for good (a pipe its
  // reader has closed, a handle that no longer exists), so no later write
  // can succeed.
  virtual bool Closed() const { return false; }
};
}  // namespace base
