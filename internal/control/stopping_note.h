#pragma once
#include <atomic>

#include "internal/observer/run_observer.h"
#include "internal/platform/platform.h"

namespace control {
// Notes "stopping" in the folder lock once supervision begins to stop, so a
// -restart or -reload from then on is refused instead of taken and lost.
class StoppingNote : public kr::RunObserver {
 public:
  // `lock` may be null (the folder could not be locked): nothing is noted.
  explicit StoppingNote(platform::FolderLock* lock) : lock(lock) {}
  void Stopping() override {
    if (lock != nullptr && !noted.exchange(true)) lock->AddNote("stopping");
  }

 private:
  platform::FolderLock* const lock;
  std::atomic<bool> noted{false};
};
}  // namespace control
