/*
 * Checks both parsers through their public functions, with tables of accepted and refused texts.
 * Accepted URLs are compared part by part; refused ones must yield an error, and for blanks and
 * control bytes its wording counts too. SCOPED_TRACE names the input at fault, as the loops share
 * their assertions.
 */
#include "internal/health/address.h"

#include <gtest/gtest.h>

namespace {
// The cases cover a scheme in capitals, a URL without a path, brackets dropped from the host, a
// query without a path, the highest port and a dropped fragment.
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
  // 0 and 65536 lie just outside the port range. The last three break the bracket rules: no colon
  // after the bracket, no closing bracket, no brackets at all.
  for (const char* bad : {"db", "db:", ":5432", "db:0", "db:65536", "db:54x", "[::1]", "[::1]5432", "[::1:5432", "::1:5432"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(health::ParseEndpoint(bad).err);
  }
}
}  // namespace

namespace {
// What the check would send as its request line must stay one line.
TEST(ParseHttpUrl, BlanksAndControlBytesAreRefused) {
  for (const char* bad : {"http://host:80/a b", "http://host:80/a\r\nX-Injected: 1", "http://host:80/\t",
                          "http://host:80/a\x7f", "http://ho st:80/", "http://host:80/\x1b[2J"}) {
    SCOPED_TRACE(bad);
    const auto [target, err] = health::ParseHttpUrl(bad);
    ASSERT_TRUE(err);
    // Matching the message proves that the byte was the reason for refusal, not the port or the
    // scheme.
    EXPECT_NE(std::string::npos, err.Text().find("holds a blank or a control character")) << err.Text();
    // The error quotes the URL with escapes, never its raw bytes.
    EXPECT_EQ(std::string::npos, err.Text().find_first_of("\r\n\t\x1b\x7f")) << err.Text();
  }
  // Escapes are not decoded, so %0D stays three printable characters and passes.
  EXPECT_FALSE(health::ParseHttpUrl("http://host:80/a%20b?q=%0D").err);
}
}  // namespace
