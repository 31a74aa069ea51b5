/*
 * Runs platform::Resolver against lookups the test controls, and checks the arithmetic of
 * ShareOfDeadline; no real name is looked up. A shared Held blocks each lookup thread until
 * Release, so a Resolve can time out, be cancelled or join a lookup still under way. The call
 * counter then tells whether a Resolve started a lookup or joined one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "internal/platform/probes.h"

namespace {
using namespace std::chrono_literals;

// A lookup that is counted and held until released.
struct Held {
  std::mutex mu;
  std::condition_variable changed;
  bool released = false;
  std::atomic<int> calls = 0;

  void Release() {
    std::lock_guard lock(mu);
    released = true;
    changed.notify_all();
  }
};

platform::Lookup heldLookup(const std::shared_ptr<Held>& held) {
  // The lambda owns a share of Held because the resolver runs it on a detached thread, which may
  // outlive the test's own pointer.
  return [held](const std::string&, const std::string& port) -> base::Result<std::vector<platform::SocketAddress>> {
    ++held->calls;
    std::unique_lock lock(held->mu);
    held->changed.wait(lock, [&] { return held->released; });
    // The port travels back as the address bytes, so a test can tell which lookup answered.
    return {{{2, 1, 6, port}}, {}};
  };
}

// A lookup under way is waited for again, not started twice; one that has
// ended is not reused, so a name's new addresses are seen.
TEST(Resolver, LooksUpOnceWhileALookupIsUnderWay) {
  auto held = std::make_shared<Held>();
  platform::Resolver resolver(heldLookup(held));
  const auto soon = [] { return std::chrono::steady_clock::now() + 50ms; };
  EXPECT_EQ(platform::kTimedOut, resolver.Resolve("deaf", "80", soon(), {}).err.Text());
  EXPECT_EQ(platform::kTimedOut, resolver.Resolve("deaf", "80", soon(), {}).err.Text());
  EXPECT_EQ(1, held->calls);
  std::stop_source stop;
  stop.request_stop();
  // With 60 s left and the stop already requested, only the token can end this wait.
  EXPECT_EQ(platform::kCanceled, resolver.Resolve("deaf", "80", std::chrono::steady_clock::now() + 60s, stop.get_token()).err.Text());
  EXPECT_EQ(1, held->calls);
  // Another port is another lookup.
  EXPECT_EQ(platform::kTimedOut, resolver.Resolve("deaf", "81", soon(), {}).err.Text());
  EXPECT_EQ(2, held->calls);

  held->Release();
  const auto late = resolver.Resolve("deaf", "81", std::chrono::steady_clock::now() + 60s, {});
  ASSERT_FALSE(late.err) << late.err.Text();
  ASSERT_EQ(1u, late.value.size());
  EXPECT_EQ("81", late.value[0].bytes);
  // Read here, not assumed to be 2: the Resolve above either joined the released lookup or, if
  // that had already finished, started a third.
  const int before = held->calls;
  EXPECT_FALSE(resolver.Resolve("deaf", "81", std::chrono::steady_clock::now() + 60s, {}).err);
  EXPECT_EQ(before + 1, held->calls);
}

TEST(Resolver, LookupErrorIsPassedOn) {
  platform::Resolver resolver([](const std::string& host, const std::string&) {
    return base::Result<std::vector<platform::SocketAddress>>{{}, base::Error("lookup " + host + ": no such host")};
  });
  EXPECT_EQ("lookup nowhere: no such host",
            resolver.Resolve("nowhere", "80", std::chrono::steady_clock::now() + 60s, {}).err.Text());
}

TEST(ShareOfDeadline, EqualPartsOfWhatIsLeft) {
  const auto before = std::chrono::steady_clock::now();
  const auto deadline = before + 4s;
  EXPECT_EQ(deadline, platform::ShareOfDeadline(deadline, 1));
  EXPECT_EQ(deadline, platform::ShareOfDeadline(deadline, 0));
  const auto passed = before - 1s;
  EXPECT_EQ(passed, platform::ShareOfDeadline(passed, 3));
  const auto quarter = platform::ShareOfDeadline(deadline, 4);
  const auto after = std::chrono::steady_clock::now();
  EXPECT_LE(quarter, after + 1s);
  // The call reads its own now between before and after, which bounds the result on both sides.
  EXPECT_GE(quarter, before + (deadline - after) / 4);
}
}  // namespace
