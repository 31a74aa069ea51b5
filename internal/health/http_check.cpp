#include <utility>

#include "internal/base/format.h"
#include "internal/health/checks.h"
#include "internal/platform/probes.h"

namespace health {
namespace {
constexpr const char* kMsgStatus = "ответ %s";
constexpr const char* kMsgNotHttp = "ответ не по протоколу HTTP: %q";
constexpr const char* kMsgClosed = "соединение закрыто без ответа";
// The status line fits here many times over; what follows it is not read.
constexpr std::size_t kStatusLineBytes = 512;

// "HTTP/1.1 200 OK": the three digits after the version, or -1.
int statusCode(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return -1;
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return -1;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    code = code * 10 + (line[i] - '0');
  }
  if (line.size() > space + 4 && line[space + 4] != ' ' && line[space + 4] != '\r') return -1;
  return code;
}

class HttpCheck : public Check {
 public:
  HttpCheck(std::string url, HttpTarget target, std::chrono::nanoseconds timeout)
      : name("http " + url), target(std::move(target)), timeout(timeout) {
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
    auto [connection, err] = platform::Connect(target.endpoint.host, target.endpoint.port, deadline, stop);
    if (!err) err = connection->Send(request, deadline, stop);
    std::string line;
    while (!err && line.find('\n') == std::string::npos && line.size() < kStatusLineBytes) {
      char buffer[kStatusLineBytes];
      auto [n, readErr] = connection->Receive(buffer, kStatusLineBytes - line.size(), deadline, stop);
      err = readErr;
      if (!err && n == 0) break;
      line.append(buffer, n);
    }
    if (err.Text() == platform::kTimedOut) return Finding::Failed(NoAnswerWithin(timeout));
    if (err) return Finding::Failed(err.Text());
    if (line.empty()) return Finding::Failed(kMsgClosed);
    line = line.substr(0, line.find_first_of("\r\n"));
    const int code = statusCode(line);
    if (code < 0) return Finding::Failed(base::Format(kMsgNotHttp, {line.substr(0, 64)}));
    if (code >= 200 && code <= 399) return Finding::Passed();
    return Finding::Failed(base::Format(kMsgStatus, {line.substr(line.find(' ') + 1)}));
  }

 private:
  const std::string name;
  const HttpTarget target;
  const std::chrono::nanoseconds timeout;
  std::string request;
};
}  // namespace

std::unique_ptr<Check> NewHttpCheck(std::string url, HttpTarget target, std::chrono::nanoseconds timeout) {
  return std::make_unique<HttpCheck>(std::move(url), std::move(target), timeout);
}
}  // namespace health
