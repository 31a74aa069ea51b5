#include "internal/kr/delay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>

namespace {
// Whether the wait has come back within a minute of the stop: it is asked to
// wait far longer, so only the stop can end it.
bool endsOnStop(std::chrono::nanoseconds span, bool stopBefore) {
  std::stop_source stop;
  if (stopBefore) stop.request_stop();
  auto waiting = std::async(std::launch::async, [&] { kr::sleepUnlessStopped(span, stop.get_token()); });
  stop.request_stop();
  const bool ended = waiting.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  if (!ended) ADD_FAILURE() << "the wait outlived the stop; the test now waits for it";
  return ended;
}

TEST(SleepUnlessStopped, AStopEndsTheWait) {
  EXPECT_TRUE(endsOnStop(std::chrono::hours(1), false));
  // A span of centuries is waited in slices, none of which overflows.
  EXPECT_TRUE(endsOnStop(std::chrono::nanoseconds::max(), false));
  EXPECT_TRUE(endsOnStop(std::chrono::nanoseconds::max(), true));
}

TEST(SleepUnlessStopped, WithoutAStopTheSpanRunsOut) {
  std::stop_source stop;
  const auto started = std::chrono::steady_clock::now();
  kr::sleepUnlessStopped(std::chrono::milliseconds(20), stop.get_token());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(20));
}
}  // namespace
