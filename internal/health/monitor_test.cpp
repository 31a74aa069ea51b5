// The monitor with checks of the test's own, which decide when they end.
#include "internal/health/monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {
using namespace std::chrono_literals;

class LineSink : public base::Writer {
 public:
  base::WriteResult Write(std::string_view block) override {
    std::lock_guard lock(mu);
    text.append(block);
    return {block.size(), {}};
  }
  std::string Text() {
    std::lock_guard lock(mu);
    return text;
  }

 private:
  std::mutex mu;
  std::string text;
};

// A check whose answer comes just as the run ends: it returns `finding`
// once its stop has been requested.
class AnswersAsTheRunEnds : public health::Check {
 public:
  explicit AnswersAsTheRunEnds(health::Finding finding) : finding(std::move(finding)) {}
  const std::string& Name() const override { return name; }
  health::Finding Run(const health::Child&, std::stop_token stop) override {
    std::unique_lock lock(mu);
    entered = true;
    changed.notify_all();
    changed.wait(lock, stop, [] { return false; });
    return finding;
  }
  bool AwaitEntered() {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 30s, [&] { return entered; });
  }

 private:
  const std::string name = "fake";
  const health::Finding finding;
  std::mutex mu;
  std::condition_variable_any changed;
  bool entered = false;
};

// What a check found before the run's end is told, even when it comes back
// after the end; it never makes the ended child unhealthy. A check that the
// end canceled found nothing.
TEST(Monitor, FindingThatArrivesAsTheRunEnds) {
  const struct {
    const char* name;
    health::Finding finding;
    std::int64_t failures;
    const char* line;  // empty: none
  } cases[] = {
      {"a failure", health::Finding::Failed("ответ 503 Planned"), 3,
       "⚠️  Проверка fake не пройдена (1 из 3): ответ 503 Planned"},
      {"the failure that reaches the limit", health::Finding::Failed("ответ 503 Planned"), 1,
       "⚠️  Проверка fake не пройдена (1 из 1): ответ 503 Planned"},
      {"a canceled check", health::Finding::Canceled(), 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineSink sink;
    kr::Logger logger(sink);
    configs::Config config;
    config.Health.Interval = 1;
    config.Health.Timeout = 1;
    config.Health.Failures = c.failures;
    auto check = std::make_unique<AnswersAsTheRunEnds>(c.finding);
    AnswersAsTheRunEnds& fake = *check;
    std::vector<std::unique_ptr<health::Check>> checks;
    checks.push_back(std::move(check));
    auto monitor = health::Monitor::NewWithChecks(config, {.logger = logger, .makeWriters = {}, .environment = {}, .ready = {}, .changed = {}}, std::move(checks));
    std::stop_source run;
    bool stoppedByChecks = false;
    monitor->Watch(42, {}, run.get_token(), [&] { stoppedByChecks = true; });
    ASSERT_TRUE(fake.AwaitEntered());
    // The child has ended: the run loop says so while the check is under way.
    EXPECT_EQ(std::nullopt, monitor->Unwatch());
    EXPECT_FALSE(stoppedByChecks);
    const std::string text = sink.Text();
    if (c.line[0] == '\0') {
      EXPECT_EQ("", text);
    } else {
      EXPECT_THAT(text, ::testing::HasSubstr(std::string("[KORVALEN] ") + c.line + "\n"));
      EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("💔")));
    }
  }
}
}  // namespace
