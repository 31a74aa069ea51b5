// The stop context's callbacks are dropped while a stop that another thread
// requested may still be running them: each run's kill watcher ends that
// way whenever a Ctrl+C kills the child. Dropping one must wait for the
// callback and then return, every time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace {
struct Round {
  std::stop_source source;
  std::atomic<bool> entered{false};
  std::atomic<bool> stopped{false}; // request_stop has returned
  int linger = 0; // spins the callback makes after it has been seen running
};

void spin(int count) {
  std::atomic<int> i{0};
  while (i.fetch_add(1, std::memory_order_relaxed) < count) {
  }
}

TEST(StopCallback, DroppedWhileAnotherThreadRunsItNeverHangs) {
  // The lost wake-up this guards against is in the Windows build's library
  // (it hung within about 1,100 rounds); elsewhere a short check will do,
  // since each round costs two thread switches on a busy machine.
#ifdef _WIN32
  constexpr int kRounds = 20000;
#else
  constexpr int kRounds = 2000;
#endif
  struct Shared {
    std::atomic<Round *> next{nullptr}; // handed to the stopping thread
    std::atomic<bool> quit{false};
    std::mutex mu;
    std::condition_variable changed;
    int rounds = 0;
  };
  // Both threads are left behind if a round hangs, so they share by pointer.
  auto shared = std::make_shared<Shared>();
  std::thread([shared] {
    while (!shared->quit) {
      if (Round *round = shared->next.exchange(nullptr)) {
        round->source.request_stop();
        round->stopped = true;
      }
      std::this_thread::yield(); // a machine busy with other tests must not
                                 // starve the rounds
    }
  }).detach();
  std::thread([shared] {
    for (int i = 0; i < kRounds; ++i) {
      Round round;
      // The callback's return, and with it the wake-up of the dropping
      // thread, lands at a different moment of the drop each round.
      round.linger = i % 2000;
      {
        std::stop_callback callback(round.source.get_token(), [&round] {
          round.entered = true;
          spin(round.linger);
        });
        shared->next = &round;
        while (!round.entered)
          std::this_thread::yield();
      } // dropped here, while the callback may be returning
      while (!round.stopped)
        std::this_thread::yield();
      std::lock_guard lock(shared->mu);
      ++shared->rounds;
      shared->changed.notify_all();
    }
    shared->quit = true;
  }).detach();

  // A hang is a round that never ends, not a slow machine: what is timed is
  // each round's progress, so a loaded machine only makes the test longer.
  std::unique_lock lock(shared->mu);
  for (int seen = 0; shared->rounds < kRounds; seen = shared->rounds) {
    const bool progressed = shared->changed.wait_for(
        lock, std::chrono::seconds(30), [&] { return shared->rounds != seen; });
    ASSERT_TRUE(progressed) << "a drop hung after " << shared->rounds << " of "
                            << kRounds << " rounds";
  }
}
} // namespace
