/*
 * Compares the memory of the child's process tree, as treeMemory reports it, with a limit in MiB,
 * and hands the figure on in the finding whether the check passed or failed.
 */
#include <limits>
#include <string>

#include "internal/base/format.h"
#include "internal/health/checks.h"

namespace health {
namespace {
constexpr const char* kName = "памяти";
constexpr const char* kMsgAbove = "%d МиБ > %d МиБ";
constexpr std::int64_t kMiB = 1024 * 1024;

class MemoryCheck : public Check {
 public:
  explicit MemoryCheck(std::int64_t limitMiB) : limitMiB(limitMiB) {}

  const std::string& Name() const override { return name; }
  // A pass here never triggers the monitor's ready hook.
  bool Answers() const override { return false; }

  // Failed only above the limit; the figure is rounded up, so it never reads
  // as the limit itself.
  Finding Run(const Child& child, std::stop_token) override {
    auto [bytes, err] = child.treeMemory();
    if (err) return Finding::Unknown();
    // Keeps the product below within 64 bits; a larger limit simply passes.
    const bool reachable = limitMiB < std::numeric_limits<std::int64_t>::max() / kMiB;
    Finding found = Finding::Passed();
    if (reachable && bytes > limitMiB * kMiB) {
      // With a limit of 100, 104857601 bytes gives 101, not 100.
      const std::int64_t mib = (bytes + kMiB - 1) / kMiB;
      found = Finding::Failed(base::Format(kMsgAbove, {std::to_string(mib), std::to_string(limitMiB)}));
    }
    found.bytes = bytes;
    return found;
  }

 private:
  const std::string name = kName;
  const std::int64_t limitMiB;
};
}  // namespace

std::unique_ptr<Check> NewMemoryCheck(std::int64_t limitMiB) { return std::make_unique<MemoryCheck>(limitMiB); }
}  // namespace health
