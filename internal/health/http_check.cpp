#include <utility>

#include "internal/base/format.h"
#include "internal/health/checks.h"
#include "internal/health/http_status.h"
#include "internal/platform/probes.h"

namespace health {
namespace {
constexpr const char* kMsgStatus = "ответ %s";
constexpr const char* kMsgNotHttp = "ответ не по протоколу HTTP: %q";
constexpr const char* kMsgClosed = "соединение закрыто без ответа";
// The final status line fits here many times over, after an interim answer
// or two with their header lines; what follows it is not read.
constexpr std::size_t kAnswerBytes = 4096;
constexpr std::size_t kShownBytes = 64;

// What the peer sent, as it is when it prints, quoted with escapes when it
// holds a control byte or anything else a terminal would act on.
std::string peerText(std::string_view text) {
  std::string quoted = base::Quote(text);
  if (quoted.size() == text.size() + 2 && quoted.compare(1, text.size(), text) == 0) return std::string(text);
  return quoted;
}

class HttpCheck : public Check {
 public:
  HttpCheck(std::string url, HttpTarget target, std::chrono::nanoseconds timeout, platform::Lookup lookup)
      : name("http " + url), target(std::move(target)), timeout(timeout), resolver(std::move(lookup)) {
    // HTTP/1.0 with a Host line: every server answers it and closes, and no
    // chunked or kept-alive reply can come.
    const Endpoint& e = this->target.endpoint;
    const std::string host = e.host.find(':') == std::string::npos ? e.host : "[" + e.host + "]";
    request = "GET " + this->target.path + " HTTP/1.0\r\nHost: " + host + ":" + e.port +
              "\r\nUser-Agent: korvalen\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  }

  const std::string& Name() const override { return name; }

  Finding Run(const Child&, std::stop_token stop) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto [connection, err] = platform::Connect(resolver, target.endpoint.host, target.endpoint.port, deadline, stop);
    if (!err) err = connection->Send(request, deadline, stop);
    std::string received;
    HttpStatus status;
    while (!err && status.kind == HttpStatus::Kind::Incomplete) {
      char buffer[kAnswerBytes];
      auto [n, readErr] = connection->Receive(buffer, kAnswerBytes - received.size(), deadline, stop);
      err = readErr;
      if (err) break;
      received.append(buffer, n);
      status = ReadFinalStatus(received, n == 0 || received.size() == kAnswerBytes);
      // After a stop only what had arrived counts: no peer keeps us reading.
      if (status.kind == HttpStatus::Kind::Incomplete && stop.stop_requested()) err = base::Error(platform::kCanceled);
    }
    if (err.Text() == platform::kCanceled) return Finding::Canceled();
    if (err.Text() == platform::kTimedOut) return Finding::Failed(NoAnswerWithin(timeout));
    if (err) return Finding::Failed(err.Text());
    switch (status.kind) {
      case HttpStatus::Kind::Final: break;
      case HttpStatus::Kind::NotHttp:
        return Finding::Failed(base::Format(kMsgNotHttp, {std::string_view(status.line).substr(0, kShownBytes)}));
      default: return Finding::Failed(kMsgClosed);
    }
    if (status.code >= 200 && status.code <= 399) return Finding::Passed();
    return Finding::Failed(base::Format(kMsgStatus, {peerText(status.line.substr(status.line.find(' ') + 1))}));
  }

 private:
  const std::string name;
  const HttpTarget target;
  const std::chrono::nanoseconds timeout;
  platform::Resolver resolver;
  std::string request;
};
}  // namespace

std::unique_ptr<Check> NewHttpCheck(std::string url, HttpTarget target, std::chrono::nanoseconds timeout,
                                    platform::Lookup lookup) {
  return std::make_unique<HttpCheck>(std::move(url), std::move(target), timeout, std::move(lookup));
}
}  // namespace health
