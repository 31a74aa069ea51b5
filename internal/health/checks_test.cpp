// The network checks against a loopback server in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/health/checks.h"
#include "test/http_server.h"

namespace {
using namespace std::chrono_literals;
using Kind = health::Finding::Kind;

// A resolver that answers only once released, as a deaf one never does;
// released when it goes, so no lookup thread outlives the test.
class HeldLookup {
 public:
  ~HeldLookup() { Release(); }

  platform::Lookup Lookup() {
    return [gate = gate](const std::string& host, const std::string&) -> base::Result<std::vector<platform::SocketAddress>> {
      std::unique_lock lock(gate->mu);
      gate->entered = true;
      gate->changed.notify_all();
      gate->changed.wait(lock, [&] { return gate->released; });
      return {{}, base::Error("lookup " + host + ": released")};
    };
  }
  void AwaitEntered() {
    std::unique_lock lock(gate->mu);
    gate->changed.wait(lock, [&] { return gate->entered; });
  }
  void Release() {
    std::lock_guard lock(gate->mu);
    gate->released = true;
    gate->changed.notify_all();
  }

 private:
  struct Gate {
    std::mutex mu;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
  };
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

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
      {"199", Kind::Failed, "соединение закрыто без ответа"},  // an interim answer alone
      {"raw:HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", Kind::Passed, ""},
      {"raw:\r\nHTTP/1.1 200 OK\r\n\r\n", Kind::Passed, ""},
      {"raw:HTTP/ 200 x\r\n\r\n", Kind::Failed, "ответ не по протоколу HTTP: \"HTTP/ 200 x\""},
      // What the peer sent reaches the log escaped, never as control bytes.
      {"raw:HTTP/1.1 503 \x1b[2J\r\n\r\n", Kind::Failed, "ответ \"503 \\x1b[2J\""},
      {"raw:HTTP/1.1 503 Сервис\r\n\r\n", Kind::Failed, "ответ 503 Сервис"},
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
  EXPECT_EQ(Kind::Canceled, finding.kind);
}

// A resolver that never answers holds up neither a stop nor the timeout,
// which counts from the lookup on.
TEST(NetworkCheck, ResolverThatNeverAnswers) {
  for (const bool http : {true, false}) {
    SCOPED_TRACE(http ? "http" : "tcp");
    const auto make = [&](HeldLookup& held, std::chrono::nanoseconds timeout) {
      return http ? health::NewHttpCheck("http://deaf.example:80/", {{"deaf.example", "80"}, "/"}, timeout, held.Lookup())
                  : health::NewTcpCheck("deaf.example:80", {"deaf.example", "80"}, timeout, held.Lookup());
    };
    {
      HeldLookup held;
      const auto check = make(held, 60s);
      std::stop_source stop;
      auto finding = std::async(std::launch::async, [&] { return checkOnce(check, stop.get_token()); });
      held.AwaitEntered();
      const auto asked = std::chrono::steady_clock::now();
      stop.request_stop();
      // The bound only keeps a deaf check from hanging the test.
      ASSERT_EQ(std::future_status::ready, finding.wait_for(10s));
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
      EXPECT_EQ(Kind::Canceled, finding.get().kind);
    }
    {
      HeldLookup held;
      const auto check = make(held, 300ms);
      auto finding = std::async(std::launch::async, [&] { return checkOnce(check); });
      ASSERT_EQ(std::future_status::ready, finding.wait_for(10s));
      const health::Finding got = finding.get();
      EXPECT_EQ(Kind::Failed, got.kind);
      EXPECT_EQ("нет ответа за 300ms", got.why);
    }
  }
}

// A name with two addresses, the first of which never answers a connect:
// the second still gets its part of the timeout and passes the check.
TEST(NetworkCheck, AnAddressThatNeverAnswersLeavesTimeForTheNext) {
  const int deaf = test_http::ListenDeaf();
  if (deaf == 0) GTEST_SKIP() << "this system answers every connect";
  // The tcp check's connect is accepted by the listener's queue; the http
  // check's is answered.
  const int accepting = test_http::Listen(0);
  const int answering = test_http::Listen(0);
  ASSERT_NE(0, accepting);
  ASSERT_NE(0, answering);
  std::thread server([] { test_http::Serve({"200"}, 1); });
  const auto twoAddresses = [&](int port) -> platform::Lookup {
    return [deaf, port](const std::string&, const std::string&) {
      auto [first, err] = platform::SystemLookup("127.0.0.1", std::to_string(deaf));
      auto [second, secondErr] = platform::SystemLookup("127.0.0.1", std::to_string(port));
      first.insert(first.end(), second.begin(), second.end());
      return base::Result<std::vector<platform::SocketAddress>>{first, err ? err : secondErr};
    };
  };
  const health::Finding tcp =
      checkOnce(health::NewTcpCheck("twice.example:1", {"twice.example", "1"}, 2s, twoAddresses(accepting)));
  const health::Finding http = checkOnce(
      health::NewHttpCheck("http://twice.example:1/", {{"twice.example", "1"}, "/"}, 2s, twoAddresses(answering)));
  // A check that never reached the server leaves it waiting: one more connection ends it.
  if (http.kind != Kind::Passed) {
    const std::string where = "127.0.0.1:" + std::to_string(answering);
    checkOnce(health::NewTcpCheck(where, health::ParseEndpoint(where).value, 2s));
  }
  server.join();
  EXPECT_EQ(Kind::Passed, tcp.kind) << tcp.why;
  EXPECT_EQ(Kind::Passed, http.kind) << http.why;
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
