#pragma once
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace health {
// Where a check connects: a host name or address (an IPv6 one without its
// brackets) and a port, 1 to 65535, as decimal text.
struct Endpoint {
  std::string host;
  std::string port;
};

// What an http check asks: the endpoint and the path of the request line
// ("/" when the URL has none; a query stays part of it).
struct HttpTarget {
  Endpoint endpoint;
  std::string path;
};

// "host:port" or "[v6]:port". The error says what is wrong, for the loader.
base::Result<Endpoint> ParseEndpoint(std::string_view text);

// "http://host:port/path". Refused: another scheme (https above all, as no
// TLS is spoken), a user name or password, no host, no or a bad port, a
// blank or a control character anywhere.
base::Result<HttpTarget> ParseHttpUrl(std::string_view text);
}  // namespace health
