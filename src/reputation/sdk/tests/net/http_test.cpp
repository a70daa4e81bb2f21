/*
 * Tests the HTTP helpers used for proxy traffic: they find the end of a response header, read one
 * header value, parse the status line and close flag, note which proxy authentication schemes are
 * offered, and read a whole response from a socket. Most tests are case tables built from strings,
 * so exact lengths and embedded NULs matter. Each loop wraps its checks in SCOPED_TRACE so a
 * failure names its case. The reading test drives Drel_HttpReadResponse over a local socket pair:
 * it writes from the far end and, in some cases, closes that end first.
 */
#include <gtest/gtest.h>

#include <string>

#include "reputation/sdk/net/drel_http.h"
#include "reputation/sdk/tests/net/socket_pair.h"

namespace {

// Shared refusal with a Proxy-Connection header but no Connection header, so a lookup of
// Connection must not match inside the longer name.
constexpr const char* kProxyRefusal = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Connection: close\r\n\r\n";

}  // namespace

TEST(HttpHelpers, HeaderLength) {
  const struct {
    std::string bytes;
    size_t length;
  } cases[] = {{"HTTP/1.1 200 OK\r\n\r\nbody", 19}, {"HTTP/1.1 200 OK\r\nA: b\r\n", 0}, {"\r\n\r\n", 4}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(Drel_HttpHeaderLength(c.bytes.data(), c.bytes.size()), c.length) << c.bytes;
  EXPECT_EQ(Drel_HttpHeaderLength(nullptr, 4), 0u);
  const std::string cut = "HTTP/1.1 200 OK\r\n\r\n";
  // Dropping the last byte hides the terminator, so the call must return 0 and not look past the
  // given size.
  EXPECT_EQ(Drel_HttpHeaderLength(cut.data(), cut.size() - 1), 0u) << "reads no further than the length";
}

TEST(HttpHelpers, HeaderValues) {
  const struct {
    const char* what;
    std::string block;
    const char* name;
    // Size of the value buffer given to the call; the six- and seven-digit cases put the limit for
    // 8 bytes between those two lengths, and a value over the limit makes the call return 0.
    size_t size;
    // A result of 1 with an empty value means the header is absent. A result of 0 marks calls that
    // give no answer at all.
    int result;
    const char* value;
  } cases[] = {
      {"absent: first occurrence inside another name", kProxyRefusal, "Connection", 32, 1, ""},
      {"present", kProxyRefusal, "Proxy-Connection", 32, 1, "close"},
      {"name without case", kProxyRefusal, "proxy-connection", 32, 1, "close"},
      {"longer header name", "HTTP/1.1 200 OK\r\nContent-Lengthy: 5\r\n\r\n", "Content-Length", 8, 1, ""},
      {"blanks before and after the colon", "HTTP/1.1 200 OK\r\nContent-Length \t:  \t42\r\n\r\n", "Content-Length", 8, 1,
       "42"},
      {"only the first occurrence counts", "HTTP/1.1 200 OK\r\nX-A: Via: 1\r\nVia: 2\r\n\r\n", "Via", 8, 1, ""},
      {"empty value is not the next line", "HTTP/1.1 407 x\r\nConnection:\r\nProxy-Connection: close\r\n\r\n", "Connection",
       32, 1, ""},
      {"blank value is not the next line", "HTTP/1.1 200 OK\r\nContent-Length:  \r\nX: 5\r\n\r\n", "Content-Length", 8, 1,
       ""},
      {"value at the very end", "HTTP/1.1 200 OK\r\nConnection: keep-alive", "Connection", 32, 1, "keep-alive"},
      {"six digits fit in eight bytes", "HTTP/1.1 200 OK\r\nContent-Length: 123456\r\n\r\n", "Content-Length", 8, 1,
       "123456"},
      {"seven digits do not", "HTTP/1.1 200 OK\r\nContent-Length: 1234567\r\n\r\n", "Content-Length", 8, 0, ""},
      {"name at the very start", "Connection: close\r\n\r\n", "Connection", 32, 1, ""},
      {"header after a NUL", std::string("HTTP/1.1 200 OK\r\n\0\r\nVia: x\r\n\r\n", 30), "Via", 8, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The marker text ensures that a call which leaves the buffer untouched cannot pass as an
    // empty value.
    char value[64] = "unchanged";
    EXPECT_EQ(Drel_HttpHeaderGet(c.block.data(), c.block.size(), c.name, value, c.size), c.result);
    // The value is compared only on success; after a failure its contents are not checked.
    if (c.result == 1) {
      EXPECT_STREQ(value, c.value);
    }
  }
  char value[8];
  // A zero block size, a null name and a null value buffer each make the call fail with 0.
  EXPECT_EQ(Drel_HttpHeaderGet(kProxyRefusal, 0, "Proxy-Connection", value, sizeof value), 0);
  EXPECT_EQ(Drel_HttpHeaderGet(kProxyRefusal, 10, nullptr, value, sizeof value), 0);
  EXPECT_EQ(Drel_HttpHeaderGet(kProxyRefusal, 10, "Via", nullptr, 8), 0);
}

TEST(HttpHelpers, StatusAndCloseFlag) {
  const struct {
    const char* what;
    std::string text;
    int result;
    // A rejected status line still writes a negative status: -7 for the lower-case protocol, -8
    // for a missing or non-numeric code.
    int status;
    int close;
  } cases[] = {
      {"tunnel established", "HTTP/1.0 200 Connection established\r\n\r\n", 1, 200, 0},
      {"not a number", "HTTP/1.1 abc\r\n\r\n", 0, -8, 0},
      {"lower-case protocol", "http/1.1 200 OK\r\n\r\n", 0, -7, 0},
      {"no blank", "HTTP/1.1\r\n\r\n", 0, -8, 0},
      {"proxy closes", kProxyRefusal, 1, 407, 1},
      {"server closes", "HTTP/1.1 502 Bad Gateway\r\nConnection: CLOSE\r\n\r\n", 1, 502, 1},
      {"keep-alive", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n", 1, 200, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Start values that no case expects, so each case proves that both outputs are written,
    // failures included.
    int status = 12345;
    int close = 7;
    EXPECT_EQ(Drel_HttpParseStatus(c.text.data(), c.text.size(), &status, &close), c.result);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(close, c.close);
  }
  // A 31-byte Connection value makes the call fail, while 30 bytes fit. The status pointer may be
  // null when only the close flag is wanted.
  const std::string longValue = "HTTP/1.1 200 OK\r\nConnection: " + std::string(31, 'x') + "\r\n\r\n";
  int close = 7;
  EXPECT_EQ(Drel_HttpParseStatus(longValue.data(), longValue.size(), nullptr, &close), 0);
  const std::string fits = "HTTP/1.1 200 OK\r\nConnection: " + std::string(30, 'x') + "\r\n\r\n";
  EXPECT_EQ(Drel_HttpParseStatus(fits.data(), fits.size(), nullptr, &close), 1) << "no status wanted";
  // The flag is reset from 7 to 0 because the value is not "close".
  EXPECT_EQ(close, 0);
}

TEST(HttpHelpers, OfferedProxySchemes) {
  const struct {
    const char* what;
    std::string text;
    int basic;
    int ntlm;
    int kerberos;
  } cases[] = {
      {"negotiate only", "HTTP/1.1 407 x\r\nProxy-Authenticate: Negotiate\r\n\r\n", 0, 1, 1},
      {"basic and NTLM", "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"p\"\r\nProxy-Authenticate: NTLM\r\n\r\n", 1, 1,
       0},
      {"kerberos, any case", "HTTP/1.1 407 x\r\nproxy-authenticate: KERBEROS\r\n\r\n", 0, 0, 1},
      {"no blank after the colon", "HTTP/1.1 407 x\r\nProxy-Authenticate:Basic\r\n\r\n", 0, 0, 0},
      {"two blanks after the colon", "HTTP/1.1 407 x\r\nProxy-Authenticate:  NTLM\r\n\r\n", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Flags start at 0 here because the call only ever sets them, as the block after the loop
    // shows.
    int basic = 0;
    int ntlm = 0;
    int kerberos = 0;
    EXPECT_EQ(Drel_HttpParseProxyAuthSchemes(c.text.data(), c.text.size(), &basic, &ntlm, &kerberos), 1);
    EXPECT_EQ(basic, c.basic);
    EXPECT_EQ(ntlm, c.ntlm);
    EXPECT_EQ(kerberos, c.kerberos);
  }
  int basic = 1;
  int ntlm = 1;
  int kerberos = 1;
  // 18 is the whole length of this header, which has no Proxy-Authenticate line.
  EXPECT_EQ(Drel_HttpParseProxyAuthSchemes("HTTP/1.1 407 x\r\n\r\n", 18, &basic, &ntlm, &kerberos), 1);
  EXPECT_EQ(basic + ntlm + kerberos, 3) << "flags are never cleared";
  // Success means a status from 200 to 299 inclusive; the neighbours 199 and 300 fall outside.
  for (int status : {199, 300}) EXPECT_EQ(Drel_HttpIsSuccess(status), 0) << status;
  for (int status : {200, 299}) EXPECT_EQ(Drel_HttpIsSuccess(status), 1) << status;
}

TEST(HttpHelpers, ReadingResponses) {
  const struct {
    const char* what;
    std::string sent;
    // Closing the far end after writing makes the reader see end of stream instead of waiting out
    // its timeout.
    bool peerCloses;
    // Without Content-Length, or with an empty one, the response ends at the blank line. A
    // seven-digit length fails, as in the header-value test, and a short body followed by a close
    // fails too.
    int result;
  } cases[] = {
      {"header and announced body", "HTTP/1.1 407 x\r\nContent-Length: 5\r\n\r\nhello", false, 1},
      {"no length: done at the blank line", "HTTP/1.0 200 Connection established\r\n\r\n", false, 1},
      {"empty length is no body", "HTTP/1.0 200 OK\r\nContent-Length:\r\nVia: 1234\r\n\r\n", false, 1},
      {"seven-digit length", "HTTP/1.1 200 OK\r\nContent-Length: 1234567\r\n\r\n", false, 0},
      {"body still missing, peer closes", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, 0},
      {"nothing arrives", "", false, 0},
      {"header never ends, peer closes", "HTTP/1.1 200 OK\r\n", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sdktest::ConnectedPair pair;
    // All bytes are queued on the local pair before the read starts.
    sdktest::ConnectedPair::Local(pair);
    if (!c.sent.empty()) {
      ASSERT_EQ(write(pair.far.get(), c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    }
    if (c.peerCloses) pair.far.reset();
    char buffer[256];
    // Set to 99 so that a success which never wrote the length would show.
    size_t length = 99;
    // The timeout argument is 10 when nothing is sent, so that case ends quickly, and 5000
    // otherwise, so data in flight is not taken for a timeout.
    EXPECT_EQ(Drel_HttpReadResponse(pair.near.get(), c.sent.empty() ? 10 : 5000, buffer, sizeof buffer, &length),
              c.result);
    if (c.result == 1) {
      // On success the buffer holds the full response, header and body, byte for byte as sent.
      EXPECT_EQ(std::string(buffer, length), c.sent);
    }
  }
}
