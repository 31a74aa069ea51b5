/*
 * Checks a child by opening a TCP connection to the configured endpoint: being connected in time
 * is a pass, and no data is exchanged. Run gives the connection attempt a deadline and the stop
 * token, then sorts the outcome into passed, canceled or failed.
 */
#include <utility>

#include "internal/base/format.h"
#include "internal/health/checks.h"
#include "internal/platform/probes.h"

namespace health {
namespace {
constexpr const char* kMsgNoAnswer = "нет ответа за %v";

class TcpCheck : public Check {
 public:
  // The name keeps the address as it was written in the configuration; the parsed endpoint serves
  // only to connect.
  TcpCheck(std::string written, Endpoint endpoint, std::chrono::nanoseconds timeout, platform::Lookup lookup)
      : name("tcp " + written), endpoint(std::move(endpoint)), timeout(timeout), resolver(std::move(lookup)) {}

  const std::string& Name() const override { return name; }

  Finding Run(const Child&, std::stop_token stop) override {
    // Fixed once as a point in time, so the whole attempt shares one timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto [connection, err] = platform::Connect(resolver, endpoint.host, endpoint.port, deadline, stop);
    if (!err) return Finding::Passed();
    // Errors are told apart by their text, so these comparisons rely on Connect returning exactly
    // the platform's constants. A canceled attempt is kept apart from a failure, as it says
    // nothing about the child.
    if (err.Text() == platform::kCanceled) return Finding::Canceled();
    if (err.Text() == platform::kTimedOut) return Finding::Failed(NoAnswerWithin(timeout));
    return Finding::Failed(err.Text());
  }

 private:
  const std::string name;
  const Endpoint endpoint;
  const std::chrono::nanoseconds timeout;
  platform::Resolver resolver;
};
}  // namespace

std::string NoAnswerWithin(std::chrono::nanoseconds timeout) {
  return base::Format(kMsgNoAnswer, {base::FormatSpan(timeout)});
}

std::unique_ptr<Check> NewTcpCheck(std::string written, Endpoint endpoint, std::chrono::nanoseconds timeout,
                                   platform::Lookup lookup) {
  return std::make_unique<TcpCheck>(std::move(written), std::move(endpoint), timeout, std::move(lookup));
}
}  // namespace health
