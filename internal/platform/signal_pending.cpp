/*
 * Keeps one atomic slot per signal, found by the signal's place in kSignals. Mark stamps an empty
 * slot with a rising number; Take empties the slots and sorts by stamp, which restores the order
 * of arrival.
 */
#include "internal/platform/signal_pending.h"

#include <algorithm>
#include <utility>

namespace platform {
namespace {
constexpr Signal kSignals[] = {Signal::Hangup, Signal::Interrupt, Signal::Terminate, Signal::Restart};

int slotOf(Signal signal) {
  for (int i = 0; i < static_cast<int>(std::size(kSignals)); ++i) {
    if (kSignals[i] == signal) return i;
  }
  return -1;
}
}  // namespace

bool SignalPending::Mark(Signal signal) {
  const int slot = slotOf(signal);
  if (slot < 0) return false;
  // Stamps begin at 1 because 0 means an empty slot; a merged repeat only leaves a gap.
  const std::uint64_t stamp = sequence.fetch_add(1) + 1;
  std::uint64_t notPending = 0;
  return marks[slot].compare_exchange_strong(notPending, stamp);
}

std::vector<Signal> SignalPending::Take() {
  static_assert(std::size(kSignals) == kSlots);
  std::vector<std::pair<std::uint64_t, Signal>> taken;
  for (int i = 0; i < kSlots; ++i) {
    if (const std::uint64_t stamp = marks[i].exchange(0)) taken.emplace_back(stamp, kSignals[i]);
  }
  std::sort(taken.begin(), taken.end());
  std::vector<Signal> signals;
  for (const auto& [stamp, signal] : taken) signals.push_back(signal);
  return signals;
}
}  // namespace platform
