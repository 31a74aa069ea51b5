#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "internal/base/error.h"

namespace health {
// The running child as a check sees it.
struct Child {
  std::int64_t pid = 0;
  // The memory of its whole tree now; valid while the check runs.
  std::function<base::Result<std::int64_t>()> treeMemory;
};

// What one check found. Unknown: nothing could be measured (the memory of a
// child that is just ending), which neither passes nor fails.
struct Finding {
  enum class Kind { Passed, Failed, Unknown } kind = Kind::Passed;
  std::string why;  // for Failed: what went wrong, in the log's words
  std::optional<std::int64_t> bytes;  // the memory sample's figure, when one was taken

  static Finding Passed() { return {}; }
  static Finding Failed(std::string why) { return {Kind::Failed, std::move(why), {}}; }
  static Finding Unknown() { return {Kind::Unknown, {}, {}}; }
};

// One kind of check. Run is called by the monitor's thread alone, one call
// at a time; it returns within its timeout, and within about a second of a
// stop request.
class Check {
 public:
  virtual ~Check() = default;
  // How the log names it: "http <url>", "tcp <host:port>", "памяти".
  virtual const std::string& Name() const = 0;
  // Whether its first pass makes the child ready (it answers); the memory
  // sample does not.
  virtual bool Answers() const { return true; }
  virtual Finding Run(const Child& child, std::stop_token stop) = 0;
};
}  // namespace health
