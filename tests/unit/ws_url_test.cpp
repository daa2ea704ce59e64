// Splitting of ws:// and wss:// URLs into host, port and path.
#include <gtest/gtest.h>

#include <stdexcept>

#include "cdp/cdp_connection.h"

namespace {

struct UrlCase {
  const char* url;
  bool ok;
  const char* host;
  uint16_t port;
  const char* path;
  bool secure;
};

const UrlCase kCases[] = {
    {"ws://127.0.0.1:9222/devtools/browser/x", true, "127.0.0.1", 9222, "/devtools/browser/x", false},
    // Scheme matched without regard to case, the rest keeps its case; port 0
    // is rejected and the scheme's default stays; the query stays in the path.
    {"WSS://Host:0/a?b=1", true, "Host", 443, "/a?b=1", true},
    {"ws://host", true, "host", 80, "/", false},
    {"host:9000/x", true, "host", 9000, "/x", false},
    {"wss://h/p", true, "h", 443, "/p", true},
    {"ws://h:65535/", true, "h", 65535, "/", false},
    {"ws://h:65536/", true, "h", 80, "/", false},
    {"ws://h:abc/", true, "h", 80, "/", false},
    {"ws://h:/", true, "h", 80, "/", false},
    {"wss://h:-1/", true, "h", 443, "/", true},
    {"ws://h:99999999999/", true, "h", 80, "/", false},
    // No bracket handling: an IPv6 literal is cut at its first colon.
    {"ws://[::1]:9222/x", true, "[", 80, "/x", false},
    {"ws://:9222/x", false, "", 9222, "/x", false},
    {"ws:///x", false, "", 80, "/x", false},
    {"", false, "", 80, "/", false},
};

TEST(WsUrl, ParsesTheTableOfCases) {
  for (const UrlCase& c : kCases) {
    SCOPED_TRACE(c.url);
    const WsUrlParts parts = ParseWsUrl(c.url);
    EXPECT_EQ(parts.ok, c.ok);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.secure, c.secure);
  }
}

TEST(WsUrl, ConnectRejectsAUrlWithoutHost) {
  try {
    CdpConnection::connect("ws://:9222/x");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "WS URL parse error");
  }
}

}  // namespace
