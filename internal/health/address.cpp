/*
 * Splits the written target of a check into host, port and, for a URL, path, or returns an error
 * quoting the text as written. Both public parsers end in endpointOf, which works on views into
 * the caller's text and copies them into strings only on success. ParseHttpUrl first settles the
 * scheme and refuses unsendable bytes, then cuts out the authority for endpointOf and builds the
 * path from what follows.
 */
#include "internal/health/address.h"

#include <cstdint>

#include "internal/base/format.h"

namespace health {
namespace {
constexpr const char* kMsgNoPort = "%q has no port: expected %s";
constexpr const char* kMsgNoHost = "%q has no host: expected %s";
constexpr const char* kMsgBadPort = "%q has a bad port %q: expected a number from 1 to 65535";
constexpr const char* kMsgBadBracket = "%q: an IPv6 address is written [address]:port";
constexpr const char* kEndpointForm = "host:port";
constexpr const char* kUrlForm = "http://host:port/path";
constexpr const char* kMsgNotHttp = "%q is not an http:// URL: expected http://host:port/path";
constexpr const char* kMsgHttps = "%q: https is not supported, the check speaks plain http only";
constexpr const char* kMsgUserInfo = "%q: a user name or password has no place in a check's URL";
constexpr const char* kMsgBlank = "%q holds a blank or a control character: write it percent-encoded (%%20 for a blank)";

// A blank or a control byte would end or split the request line.
bool sendable(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte from 0x80 up would be negative and count as a control
    // byte; unsigned, it passes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool validPort(std::string_view port) {
  // Five digits cap the value at 99999, so the sum below cannot overflow. Leading zeros count as
  // digits: "00080" passes, "000080" does not.
  if (port.empty() || port.size() > 5) return false;
  std::int64_t value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

// `text` is the host and port; `whole` what was written, and `form` what
// was expected, for the error.
base::Result<Endpoint> endpointOf(std::string_view text, const std::string& whole, const char* form) {
  std::string_view host;
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:8080" the host is "::1" and rest is ":8080". What stands between the brackets is
    // not checked to be an IPv6 address.
    const auto close = text.find(']');
    if (close == std::string_view::npos) return {{}, base::Error(base::Format(kMsgBadBracket, {whole}))};
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
    if (rest.empty()) return {{}, base::Error(base::Format(kMsgNoPort, {whole, form}))};
    if (rest.front() != ':') return {{}, base::Error(base::Format(kMsgBadBracket, {whole}))};
    rest.remove_prefix(1);
  } else {
    // The last colon splits, so "::1:5432" gives the host "::1", whose own colons then reveal the
    // missing brackets.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return {{}, base::Error(base::Format(kMsgNoPort, {whole, form}))};
    host = text.substr(0, colon);
    // A second colon outside brackets is an IPv6 address without them.
    if (host.find(':') != std::string_view::npos) return {{}, base::Error(base::Format(kMsgBadBracket, {whole}))};
    rest = text.substr(colon + 1);
  }
  // Both branches can leave an empty host, from "[]:80" or ":80". It is tested before the port, so
  // ":" alone is reported as having no host.
  if (host.empty()) return {{}, base::Error(base::Format(kMsgNoHost, {whole, form}))};
  if (rest.empty()) return {{}, base::Error(base::Format(kMsgNoPort, {whole, form}))};
  if (!validPort(rest)) return {{}, base::Error(base::Format(kMsgBadPort, {whole, std::string(rest)}))};
  return {{std::string(host), std::string(rest)}, {}};
}
}  // namespace

base::Result<Endpoint> ParseEndpoint(std::string_view text) { return endpointOf(text, std::string(text), kEndpointForm); }

base::Result<HttpTarget> ParseHttpUrl(std::string_view text) {
  const std::string whole(text);
  constexpr std::string_view kScheme = "http://";
  constexpr std::string_view kSecure = "https://";
  const auto startsWith = [&](std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      const char c = text[i];
      if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != prefix[i]) return false;
    }
    return true;
  };
  // An https URL fails the http test too, so this must come first to give its own message.
  if (startsWith(kSecure)) return {{}, base::Error(base::Format(kMsgHttps, {whole}))};
  if (!startsWith(kScheme)) return {{}, base::Error(base::Format(kMsgNotHttp, {whole}))};
  // Run on the whole URL before it is cut, so a blank in the host or the fragment is refused as
  // well.
  if (!sendable(text)) return {{}, base::Error(base::Format(kMsgBlank, {whole}))};
  const std::string_view rest = text.substr(kScheme.size());
  const auto slash = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, slash);
  // Only the authority is searched, so an '@' in the path or query is allowed.
  if (authority.find('@') != std::string_view::npos) return {{}, base::Error(base::Format(kMsgUserInfo, {whole}))};
  auto [endpoint, err] = endpointOf(authority, whole, kUrlForm);
  if (err) return {{}, err};
  std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // A fragment never leaves the client; a bare query still needs a path.
  if (const auto hash = path.find('#'); hash != std::string::npos) path.erase(hash);
  // "?q" becomes "/?q", and "#frag", emptied by the erase, becomes "/".
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return {{std::move(endpoint), std::move(path)}, {}};
}
}  // namespace health
