#include "internal/health/address.h"

#include <gtest/gtest.h>

namespace {
TEST(ParseHttpUrl, GoodUrls) {
  const struct {
    const char* url;
    const char* host;
    const char* port;
    const char* path;
  } cases[] = {
      {"http://127.0.0.1:8080/health", "127.0.0.1", "8080", "/health"},
      {"HTTP://Localhost:80", "Localhost", "80", "/"},
      {"http://[::1]:8080/a/b?x=1", "::1", "8080", "/a/b?x=1"},
      {"http://host:1?q", "host", "1", "/?q"},
      {"http://host:65535/p#frag", "host", "65535", "/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto [target, err] = health::ParseHttpUrl(c.url);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(c.host, target.endpoint.host);
    EXPECT_EQ(c.port, target.endpoint.port);
    EXPECT_EQ(c.path, target.path);
  }
}

TEST(ParseEndpoint, GoodAndBad) {
  EXPECT_EQ("db", health::ParseEndpoint("db:5432").value.host);
  EXPECT_EQ("::1", health::ParseEndpoint("[::1]:5432").value.host);
  for (const char* bad : {"db", "db:", ":5432", "db:0", "db:65536", "db:54x", "[::1]", "[::1]5432", "[::1:5432", "::1:5432"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(health::ParseEndpoint(bad).err);
  }
}
}  // namespace
