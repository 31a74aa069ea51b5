#pragma once
#include <string_view>

#include "internal/base/writer.h"

namespace kr {
// The console side of the combined sink. It hears with each block whether
// the log file took it whole, so a console that drops lines can tell which
// of them the log does not have either.
class ConsoleWriter : public base::Writer {
 public:
  virtual base::WriteResult WriteBeside(std::string_view block, bool inLog) = 0;
  base::WriteResult Write(std::string_view block) override { return WriteBeside(block, true); }
};
}  // namespace kr
