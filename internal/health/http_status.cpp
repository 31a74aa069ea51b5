#include "internal/health/http_status.h"

namespace health {
namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.1 200 OK" (a line end already cut off): the code, or -1.
int statusCode(std::string_view line) {
  constexpr std::string_view kVersion = "HTTP/";
  // HTTP/d.d SP NNN
  if (line.size() < kVersion.size() + 7 || line.substr(0, kVersion.size()) != kVersion) return -1;
  const std::string_view rest = line.substr(kVersion.size());
  if (!digit(rest[0]) || rest[1] != '.' || !digit(rest[2]) || rest[3] != ' ') return -1;
  if (!digit(rest[4]) || !digit(rest[5]) || !digit(rest[6])) return -1;
  if (rest.size() > 7 && rest[7] != ' ') return -1;
  return (rest[4] - '0') * 100 + (rest[5] - '0') * 10 + (rest[6] - '0');
}

// The next line of `text` from `at`, without "\n" or "\r\n"; false when its
// end has not arrived.
bool nextLine(std::string_view text, std::size_t& at, std::string_view& line) {
  const auto feed = text.find('\n', at);
  if (feed == std::string_view::npos) return false;
  line = text.substr(at, feed - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  at = feed + 1;
  return true;
}
}  // namespace

HttpStatus ReadFinalStatus(std::string_view received, bool complete) {
  std::size_t at = 0;
  if (received.starts_with("\r\n")) {
    at = 2;
  } else if (received.starts_with("\n")) {
    at = 1;
  }
  for (;;) {
    if (at == received.size()) return {complete ? HttpStatus::Kind::Closed : HttpStatus::Kind::Incomplete, 0, {}};
    std::string_view line;
    if (!nextLine(received, at, line)) {
      if (!complete) return {};
      line = received.substr(at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      at = received.size();
    }
    const int code = statusCode(line);
    if (code < 0) return {HttpStatus::Kind::NotHttp, 0, std::string(line)};
    if (code < 100 || code > 199) return {HttpStatus::Kind::Final, code, std::string(line)};
    // An interim answer: its header lines, up to the empty one, then the
    // next status line.
    for (;;) {
      std::string_view header;
      if (!nextLine(received, at, header)) {
        return {complete ? HttpStatus::Kind::Closed : HttpStatus::Kind::Incomplete, 0, {}};
      }
      if (header.empty()) break;
    }
  }
}
}  // namespace health
