// The proxy exchange's texts: the CONNECT requests byte for byte, the hook that takes the
// challenge out of the proxy's answer, and the read of the proxy's final answer.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/proxy/drel_authdata.h"
#include "reputation/sdk/proxy/drel_authdata_record.h"
#include "reputation/sdk/proxy/drel_proxy.h"
#include "reputation/sdk/tests/net/socket_pair.h"

namespace {

// Builds one CONNECT request and returns its text, or "<failed>" when the builder refuses. A null
// token is passed as a null pointer with length 0.
std::string Request(const char* host, uint16_t port, const char* user, const char* domain, const char* password,
                    const std::string* token, int scheme) {
  Drel_HttpProxyRequest request{};
  const auto* bytes = token != nullptr ? reinterpret_cast<const unsigned char*>(token->data()) : nullptr;
  const int length = token != nullptr ? static_cast<int>(token->size()) : 0;
  if (Drel_HttpProxyConnectRequest(host, port, user, domain, password, bytes, length, &request, scheme) != 1)
    return "<failed>";
  // The buffer grows in whole steps, and the text must be shorter than it so the terminator fits.
  EXPECT_EQ(request.size % DREL_PROXY_REQUEST_STEP, 0u);
  EXPECT_LT(std::strlen(request.text), request.size);
  std::string text = request.text;
  Drel_HttpProxyRequestFree(&request);
  // Freeing resets the holder's text pointer to null.
  EXPECT_EQ(request.text, nullptr);
  return text;
}

TEST(ProxyRequest, TextsMatchTheirGoldenBytes) {
  const std::string ntlmToken("NTLMSSP\0\x01\x02", 10);
  // The token's length comes from the std::string, so the NTLM token's embedded NUL and the two
  // bytes after it are all encoded.
  const std::string kerberosToken("\x60\x82\x01", 3);
  const struct {
    const char* name;
    const char* user;
    const char* domain;
    const char* password;
    const std::string* token;
    int scheme;
    const char* expected;
  } cases[] = {
      {"without credentials", nullptr, nullptr, nullptr, nullptr, 0,
       "CONNECT cloud.example:443 HTTP/1.1\r\nHost: cloud.example\r\nConnection: Keep-Alive\r\n"
       "Proxy-Connection: Keep-Alive\r\n\r\n"},
      {"an empty user sends no credentials", "", "DOM", "secret", nullptr, DREL_PROXY_SCHEME_BASIC,
       "CONNECT cloud.example:443 HTTP/1.1\r\nHost: cloud.example\r\nConnection: Keep-Alive\r\n"
       "Proxy-Connection: Keep-Alive\r\n\r\n"},
      // base64("alice@DOM:secret")
      {"Basic with a domain", "alice", "DOM", "secret", nullptr, DREL_PROXY_SCHEME_BASIC,
       "CONNECT cloud.example:443 HTTP/1.1\r\nHost: cloud.example\r\nProxy-Authorization: Basic "
       "YWxpY2VARE9NOnNlY3JldA==\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n\r\n"},
      // base64("alice:secret")
      {"Basic without a domain", "alice", "", "secret", nullptr, DREL_PROXY_SCHEME_BASIC,
       "CONNECT cloud.example:443 HTTP/1.1\r\nHost: cloud.example\r\nProxy-Authorization: Basic "
       "YWxpY2U6c2VjcmV0\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n\r\n"},
      // base64("alice@DOM:"): an empty password ends the text with the colon
      {"Basic with an empty password", "alice", "DOM", nullptr, nullptr, DREL_PROXY_SCHEME_BASIC,
       "CONNECT cloud.example:443 HTTP/1.1\r\nHost: cloud.example\r\nProxy-Authorization: Basic "
       "YWxpY2VARE9NOg==\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n\r\n"},
      {"an NTLM token", nullptr, nullptr, nullptr, &ntlmToken, DREL_PROXY_SCHEME_NTLM,
       "CONNECT cloud.example:443 HTTP/1.1\r\nHost: cloud.example\r\nProxy-Authorization: NTLM "
       "TlRMTVNTUAABAg==\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n\r\n"},
      {"a Kerberos token", "alice", "DOM", "secret", &kerberosToken, DREL_PROXY_SCHEME_NEGOTIATE,
       "CONNECT cloud.example:443 HTTP/1.1\r\nHost: cloud.example\r\nProxy-Authorization: Negotiate "
       "YIIB\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Request("cloud.example", 443, c.user, c.domain, c.password, c.token, c.scheme), c.expected);
  }
}

TEST(ProxyRequest, ALongRequestGrowsItsBufferBy2048) {
  // 2000 bytes give 2668 base64 characters. With the request lines this passes one 2048 step, so
  // the buffer takes two.
  const std::string token(2000, 'x');  // about 2,700 base64 characters
  Drel_HttpProxyRequest request{};
  ASSERT_EQ(Drel_HttpProxyConnectRequest("h", 1, nullptr, nullptr, nullptr,
                                         reinterpret_cast<const unsigned char*>(token.data()), 2000, &request,
                                         DREL_PROXY_SCHEME_NTLM),
            1);
  EXPECT_EQ(request.size, 4096u);
  Drel_HttpProxyRequestFree(&request);
}

TEST(ProxyRequest, UnusableArgumentsLeaveTheHolderEmpty) {
  const unsigned char token[] = {1, 2, 3};
  const struct {
    const char* host;
    uint16_t port;
    const unsigned char* token;
    int length;
  } cases[] = {{"", 443, nullptr, 0},
               {nullptr, 443, nullptr, 0},
               {"h", 0, nullptr, 0},
               {"h", 443, token, 0},
               {"h", 443, nullptr, 3}};
  for (const auto& c : cases) {
    // The holder starts with a non-null text, so the test proves a refusal resets it to null.
    Drel_HttpProxyRequest request{reinterpret_cast<char*>(1), 1};
    // The five cases are an empty host, a null host, port 0, a token with length 0, and a null
    // token with a length of 3.
    EXPECT_EQ(Drel_HttpProxyConnectRequest(c.host, c.port, "u", "d", "p", c.token, c.length, &request, 2), 0);
    EXPECT_EQ(request.text, nullptr);
  }
}

// What the after-receive hook makes of a proxy's answer.
TEST(ProxyHooks, AfterReceiveTakesTheChallengeOfACompleteAnswer) {
  const std::string challenge("\x4e\x54\x4c\x4d\x00\xff\x10", 7);  // base64 "TlRMTQD/EA=="
  const struct {
    const char* name;
    std::string answer;
    int result;
    std::string token;  // expected; "" with result 1 means "read more"
    int close;
  } cases[] = {
      {"the header block is incomplete", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM", 1,
       "", 0},
      {"the body is still coming",
       "HTTP/1.1 407 X\r\nContent-Length: 10\r\nProxy-Authenticate: NTLM TlRMTQD/EA==\r\n\r\n12345", 1, "", 0},
      {"an NTLM challenge", "HTTP/1.1 407 X\r\nProxy-Authenticate: NTLM TlRMTQD/EA==\r\nContent-Length: 0\r\n\r\n", 1,
       challenge, 0},
      {"a Negotiate challenge and its body",
       "HTTP/1.1 407 X\r\nProxy-Authenticate: Negotiate   TlRMTQD/EA==\r\nContent-Length: 4\r\n\r\nbody", 1, challenge,
       0},
      {"a challenge with a close",
       "HTTP/1.1 407 X\r\nProxy-Authenticate: NTLM TlRMTQD/EA==\r\nConnection: close\r\n\r\n", 1, challenge, 1},
      {"no challenge", "HTTP/1.1 200 Connection established\r\n\r\n", 0, "", 0},
      {"a scheme without a token", "HTTP/1.1 407 X\r\nProxy-Authenticate: NTLM\r\n\r\n", 0, "", 0},
      {"a token that is no base64", "HTTP/1.1 407 X\r\nProxy-Authenticate: NTLM T*RM\r\n\r\n", 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `out` starts as a non-null placeholder. Since every case frees it, the hook must replace it
    // with null or an allocated buffer even when it finds nothing.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    int length = -1;
    int close = -1;
    EXPECT_EQ(authdata_proxy_after_receive(nullptr, reinterpret_cast<const unsigned char*>(c.answer.data()),
                                           static_cast<int>(c.answer.size()), &out, &length, &close),
              c.result);
    // A negative length is treated as empty, so unset outputs compare as "".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(std::max(length, 0))), c.token);
    // `close` is checked only when a challenge was taken. Answers that need more bytes leave it
    // unspecified.
    if (c.result == 1 && !c.token.empty()) {
      EXPECT_EQ(close, c.close);
    }
    std::free(out);
  }
}

TEST(ProxyHooks, BeforeSendWrapsTheTokenInARequestForTheTunnel) {
  Drel_SocketAuthData* record = nullptr;
  ASSERT_EQ(Drel_SocketAuthDataCreate(&record), 1);
  char host[] = "cloud.example";
  // The hooks read the tunnel's host and port from the record. The host points at a local array,
  // so it is cleared again before the record is destroyed.
  record->tunnelHost = host;
  record->tunnelPort = 443;
  const unsigned char token[] = {0x60, 0x82, 0x01};
  using Hook = std::pair<Drel_AuthHook, const char*>;
  for (const auto& [hook, word] :
       {Hook{authdata_proxy_ntlm_before_send, "NTLM"}, Hook{authdata_proxy_kerberos_before_send, "Negotiate"}}) {
    unsigned char* out = nullptr;
    int length = 0;
    ASSERT_EQ(hook(record, token, 3, &out, &length, nullptr), 1);
    const std::string sent(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
    EXPECT_EQ(sent, std::string("CONNECT cloud.example:443 HTTP/1.1\r\nHost: cloud.example\r\nProxy-Authorization: ") +
                        word + " YIIB\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n\r\n");
    std::free(out);
  }
  record->tunnelHost = nullptr;
  Drel_SocketAuthDataDestroy(&record);
}

// The proxy's answer to the last token is read whole: a long 200 answer in two writes
// leaves none of its header lines behind for the TLS handshake that follows.
TEST(ProxyFinalAnswer, ReadsTheWholeAnswerAndLeavesNothingOnTheSocket) {
  const std::string head = "HTTP/1.1 200 Connection established\r\nProxy-Agent: loopback\r\nX-Pad: ";
  // The padding is sized so that with "\r\n\r\n" the answer is exactly 600 bytes.
  const std::string longOpen = head + std::string(600 - head.size() - 4, 'x') + "\r\n\r\n";
  ASSERT_EQ(longOpen.size(), 600u);
  const struct {
    const char* name;
    std::string answer;
    int result;
    int close;
  } cases[] = {
      {"a 600-byte 200 answer", longOpen, 1, 0},
      {"a refusal that closes", "HTTP/1.1 407 No\r\nProxy-Connection: close\r\nContent-Length: 3\r\n\r\nabc", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sdktest::ConnectedPair pair;
    sdktest::ConnectedPair::Local(pair);
    ASSERT_EQ(Drel_SocketSetNonBlocking(pair.near.get()), 1);
    const std::size_t half = c.answer.size() / 2;
    ASSERT_EQ(send(pair.far.get(), c.answer.data(), half, 0), static_cast<ssize_t>(half));
    // The second half is sent after a delay, so the read must wait past the first half before the
    // answer is complete.
    std::thread second([&] {
      // The second write comes a little later, as a proxy's second segment would.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      send(pair.far.get(), c.answer.data() + half, c.answer.size() - half, 0);
    });
    int close = -1;
    // The refusal yields 0 with close set to 1, and its 3-byte body is consumed along with the
    // headers.
    EXPECT_EQ(Drel_HttpProxyReadFinalAnswer(pair.near.get(), 10000, &close), c.result);
    second.join();
    EXPECT_EQ(close, c.close);
    char rest[16];
    // With MSG_DONTWAIT, -1 means nothing was waiting, so the read consumed the answer to its last
    // byte.
    EXPECT_EQ(recv(pair.near.get(), rest, sizeof rest, MSG_DONTWAIT), -1) << "bytes were left on the socket";
  }
}

}  // namespace
