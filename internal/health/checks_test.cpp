// The network checks against a loopback server in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "internal/health/checks.h"
#include "test/http_server.h"

namespace {
using namespace std::chrono_literals;
using Kind = health::Finding::Kind;

health::Finding checkOnce(const std::unique_ptr<health::Check>& check, std::stop_token stop = {}) {
  return check->Run(health::Child{}, stop);
}

std::unique_ptr<health::Check> httpCheck(int port, std::chrono::nanoseconds timeout) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  return health::NewHttpCheck(url, health::ParseHttpUrl(url).value, timeout);
}

TEST(HttpCheck, StatusLinesAndServersThatDoNotAnswer) {
  const struct {
    const char* plan;
    Kind want;
    std::string why;  // a prefix of it
  } cases[] = {
      {"200", Kind::Passed, ""},
      {"301", Kind::Passed, ""},  // a redirect is an answer; it is not followed
      {"399", Kind::Passed, ""},
      {"199", Kind::Failed, "ответ 199 Planned"},
      {"400", Kind::Failed, "ответ 400 Planned"},
      {"503", Kind::Failed, "ответ 503 Planned"},
      {"garbage", Kind::Failed, "ответ не по протоколу HTTP: \"hello there\""},
      {"hang", Kind::Failed, "нет ответа за 300ms"},
      {"close", Kind::Failed, "connect 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    const int port = test_http::Listen(0);
    ASSERT_NE(0, port);
    // A server that hangs or closes has done so before the check comes.
    const bool answers = c.plan != std::string("hang") && c.plan != std::string("close");
    if (!answers) test_http::Serve({c.plan}, 1);
    std::thread server([&] {
      if (answers) test_http::Serve({c.plan}, 1);
    });
    const auto check = httpCheck(port, 300ms);
    const health::Finding finding = checkOnce(check);
    server.join();
    EXPECT_EQ(c.want, finding.kind);
    EXPECT_EQ(c.why, finding.why.substr(0, c.why.size())) << finding.why;
    if (c.why.empty()) {
      EXPECT_EQ("", finding.why);
    }
  }
}

TEST(HttpCheck, NameIsTheUrl) {
  EXPECT_EQ("http http://127.0.0.1:1/health", httpCheck(1, 1s)->Name());
}

// A stop ends a check that waits for an answer long before its timeout.
TEST(HttpCheck, StopEndsAWaitingCheck) {
  const int port = test_http::Listen(0);
  ASSERT_NE(0, port);
  test_http::Serve({"hang"}, 1);
  const auto check = httpCheck(port, 60s);
  std::stop_source stop;
  const auto started = std::chrono::steady_clock::now();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const health::Finding finding = checkOnce(check, stop.get_token());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(Kind::Failed, finding.kind);
  EXPECT_EQ("context canceled", finding.why);
}

TEST(TcpCheck, AcceptedOrRefused) {
  const int port = test_http::Listen(0);
  ASSERT_NE(0, port);
  const std::string written = "127.0.0.1:" + std::to_string(port);
  const auto check = health::NewTcpCheck(written, health::ParseEndpoint(written).value, 1s);
  EXPECT_EQ("tcp " + written, check->Name());
  EXPECT_EQ(Kind::Passed, checkOnce(check).kind);
  test_http::Serve({"close"}, 1);
  const health::Finding refused = checkOnce(check);
  EXPECT_EQ(Kind::Failed, refused.kind);
  EXPECT_EQ("connect " + written + ": ", refused.why.substr(0, written.size() + 10)) << refused.why;
}

// A name that does not resolve is a failed check like any other.
TEST(TcpCheck, UnknownHostFails) {
  const auto check = health::NewTcpCheck("no-such-host.invalid:80", {"no-such-host.invalid", "80"}, 1s);
  const health::Finding finding = checkOnce(check);
  EXPECT_EQ(Kind::Failed, finding.kind);
  EXPECT_EQ("lookup no-such-host.invalid: ", finding.why.substr(0, 29)) << finding.why;
}

TEST(MemoryCheck, FailsOnlyAboveTheLimit) {
  const struct {
    std::int64_t bytes;
    bool readable;
    Kind want;
    const char* why;
  } cases[] = {
      {64ll << 20, true, Kind::Passed, ""},
      {(64ll << 20) + 1, true, Kind::Failed, "65 МиБ > 64 МиБ"},  // rounded up: never "64 > 64"
      {137ll << 20, true, Kind::Failed, "137 МиБ > 64 МиБ"},
      {0, false, Kind::Unknown, ""},
  };
  const auto check = health::NewMemoryCheck(64);
  EXPECT_EQ("памяти", check->Name());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    health::Child child{1, [&]() -> base::Result<std::int64_t> {
                          if (!c.readable) return {0, base::Error("os: process already finished")};
                          return {c.bytes, {}};
                        }};
    const health::Finding finding = check->Run(child, {});
    EXPECT_EQ(c.want, finding.kind);
    EXPECT_EQ(c.why, finding.why);
  }
}
}  // namespace
