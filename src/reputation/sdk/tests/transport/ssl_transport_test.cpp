/*
 * Drives the SSL transport's connect, send and receive functions against a loopback TLS server,
 * and through a loopback proxy when one is configured. The tests check the frame the client
 * writes, how the client rebuilds response frames, which frames and certificates it refuses, and
 * how proxy settings choose the path. Frame builds the 16-byte header that the server side writes,
 * and ReadFrame parses the client's request on the server side. Each test calls Configure before
 * Connect, and Connect before Send and Receive. The fixture closes any open connection record,
 * then the handle, then the library.
 */
#include <gtest/gtest.h>

#include <ptxtest/loopback_proxy.h>
#include <ptxtest/loopback_tls_server.h>
#include <ptxtest/test_pki.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/transport/sq_netlookup.h"
#include "reputation/sdk/transport/sq_ssl_transport.h"
#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/tls/ssl_fixture.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace {

using ptxtest::LoopbackTlsServer;
using ptxtest::TlsSession;

// The frame as the cloud service writes it, built here byte by byte.
std::string Frame(const std::string& payload, std::uint32_t magic = 0x70545455, std::uint32_t version = 1,
                  std::uint16_t flag = 2, std::uint16_t relay = 0, std::uint32_t length = UINT32_MAX) {
  // The UINT32_MAX default makes the length field follow the payload. Any other value lets a test
  // write a header whose length disagrees with the payload, as the oversized case does.
  if (length == UINT32_MAX) length = static_cast<std::uint32_t>(payload.size());
  std::string bytes;
  // The header is all big-endian: magic, version and length take four bytes each, then relay id
  // and flag take two bytes each, 16 bytes in all. For example, Frame("query") gives the length
  // bytes 00 00 00 05.
  for (std::uint32_t value : {magic, version, length})
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
  for (std::uint16_t value : {relay, flag})
    for (int shift = 8; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
  return bytes + payload;
}

// Reads one request frame: its header fields and payload.
struct ReceivedFrame {
  // Holds the 16 header bytes as received, so a test can compare them whole against a header built
  // by Frame.
  std::string header;
  std::string payload;
};
// Returns false when the session ends before the header or the full payload length has arrived.
bool ReadFrame(TlsSession& session, ReceivedFrame& frame) {
  std::string bytes;
  if (!session.Read(bytes, 16)) return false;
  const auto at = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  // Bytes 8 to 11 hold the payload length, big-endian, so 00 00 00 05 gives 5.
  const std::uint32_t length = at(8) << 24 | at(9) << 16 | at(10) << 8 | at(11);
  // A read takes whole records: the payload may have come with the header.
  if (bytes.size() < 16 + length && !session.Read(bytes, 16 + length - bytes.size())) return false;
  frame.header = bytes.substr(0, 16);
  frame.payload = bytes.substr(16);
  return true;
}

// Owns one handle and at most one open connection record. Connect sets record_, and a test that
// closes the record must reset it to null so the destructor does not close it a second time.
class SslTransport : public sdktest::SslTest {
 protected:
  SslTransport() {
    EXPECT_EQ(SQ_Init(), SQ_OK);
    EXPECT_EQ(SQ_HandleCreate(&handle_, "s", "c", "p", "v"), SQ_OK);
    SQ_LogFunctionSet(handle_, sdktest::RecordedLog::Sink);
    SQ_LogLevelSet(handle_, SQ_LOG_INFO, SQ_LOG_AREAS_ALL);
  }
  ~SslTransport() override {
    if (record_ != nullptr) sq_ssl_network_close_func(1, handle_, record_);
    SQ_HandleDestroy(&handle_);
    SQ_Cleanup();
  }

  // Points the handle at the server on loopback, trusting the test authority.
  void Configure(std::uint16_t port) {
    const std::string ca = ptxtest::TestPki::Get().Ca().CertificatePem();
    ASSERT_EQ(SQ_NetLookupConfigureInternal(handle_, "device", "127.0.0.1", port, nullptr, 0, nullptr, 0, ca.c_str(),
                                            static_cast<std::uint32_t>(ca.size())),
              1);
    // Drops the messages logged while configuring, so a later Logged call sees only those of the
    // connection.
    sdktest::RecordedLog::Take();
  }

  // Returns 1 on a connection and -1 on failure, and stores the connection record in record_.
  int Connect() { return sq_ssl_network_conn_func(1, handle_, &record_); }

  // Repeats `step` while it says not ready, waiting for the socket in between (bounded).
  template <typename Step>
  int UntilReady(Step step) {
    int result = SQ_NET_NOT_READY;
    // Stops after at most 500 passes, so a transport that never becomes ready fails the test
    // instead of hanging it.
    for (int pass = 0; pass < 500 && result == SQ_NET_NOT_READY; ++pass) {
      result = step();
      // Waits on the socket kept in the connection record before the next pass.
      if (result == SQ_NET_NOT_READY) Drel_SocketSelect(*sq_conn_get_data(record_), 1, 0, 20);
    }
    return result;
  }
  // Returns the count of payload bytes sent, or a negative result on failure. errorPair_ receives
  // the transport's error codes for the attempt.
  int Send(const std::string& payload, std::uint16_t relay = 0) {
    return UntilReady([&] {
      return sq_ssl_network_send_func_ex(relay, 1, reinterpret_cast<const unsigned char*>(payload.data()),
                                         static_cast<std::int32_t>(payload.size()), handle_, record_, errorPair_);
    });
  }
  int Receive(std::string& into, std::uint16_t* relay = nullptr) {
    std::vector<unsigned char> buffer(65536);
    // Stays 0xFFFF if the transport never sets a relay id.
    std::uint16_t relayId = 0xFFFF;
    const int n = UntilReady([&] {
      return sq_ssl_network_receive_func_ex(&relayId, 1, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                            handle_, record_, errorPair_);
    });
    // Leaves into untouched unless some payload arrived, so an empty or refused frame keeps
    // whatever the caller passed in.
    if (n > 0) into.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    if (relay != nullptr) *relay = relayId;
    return n;
  }

  // Takes, and so clears, every error message logged so far, then looks for an exact match.
  static bool Logged(const std::string& message) {
    const auto messages = sdktest::TakeMessages(SQ_LOG_ERROR);
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }

  sq_handle* handle_ = nullptr;
  void* record_ = nullptr;
  // Starts at -1 so the tests can see that a send wrote 0 on success or 2 on a refused
  // certificate.
  std::int32_t errorPair_[2] = {-1, -1};
};

// The server answers the one request as `respond` says.
LoopbackTlsServer::Handler Responding(std::function<void(TlsSession&, const ReceivedFrame&)> respond) {
  // Handshakes, reads the one request frame and lets respond answer it. It then keeps the session
  // open until the client closes it, so the client can read the answer before the server goes
  // away.
  return [respond](TlsSession& session) {
    ReceivedFrame frame;
    if (!session.Handshake() || !ReadFrame(session, frame)) return;
    respond(session, frame);
    session.ReadUntilClosed();
  };
}

TEST_F(SslTransport, RequestIsFramedAndTheAnswerComesBack) {
  std::string header;
  LoopbackTlsServer server(Responding([&](TlsSession& session, const ReceivedFrame& frame) {
    header = frame.header;
    // Answers with flag 2 and relay id 9, echoing the request payload after "answer:", which makes
    // 12 bytes for "query".
    session.Write(Frame("answer:" + frame.payload, 0x70545455, 1, 2, 9));
    session.Flush();
  }));
  Configure(server.port());
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(Send("query", 7), 5);
  EXPECT_EQ(errorPair_[0], 0);
  std::string answer;
  std::uint16_t relay = 0;
  EXPECT_EQ(Receive(answer, &relay), 12);
  EXPECT_EQ(answer, "answer:query");
  EXPECT_EQ(relay, 9);
  // The request carries flag 1, the relay id 7 given to Send and length 5. Its header therefore
  // equals Frame with an empty payload and those fields.
  EXPECT_EQ(header, Frame("", 0x70545455, 1, 1, 7, 5)) << "magic, version 1, length, relay id, flag 1";
}

// Responses that arrive in pieces are put together; bad ones are refused.
TEST_F(SslTransport, ResponseFramesInPiecesAndFaults) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t piece;  // socket writes of this size (0: one write)
    std::size_t record; // TLS records of this size (0: the largest)
    int result;
    std::string payload;
    const char* message;
  };
  // Splits 40000 bytes into 4000-byte records and 1000-byte socket writes, so the client must join
  // many partial reads into one frame.
  const std::string big(40000, 'b');
  // Each refused frame returns -1 with no payload and logs the named fault. The size case claims
  // 65537 in the header with nothing after it.
  const Case cases[] = {
      {"header split 10 + 6", Frame("split"), 0, 10, 5, "split", nullptr},
      {"every byte its own record", Frame("tiny"), 0, 1, 4, "tiny", nullptr},
      {"large payload in pieces", Frame(big), 1000, 4000, static_cast<int>(big.size()), big, nullptr},
      {"empty payload", Frame(""), 0, 0, 0, "", nullptr},
      {"flag 1", Frame("x", 0x70545455, 1, 1), 0, 0, -1, "", "UTT response had wrong flag set: 1"},
      {"wrong magic", Frame("x", 0x70545456), 0, 0, -1, "", "UTT response had wrong magic: 0x70545456"},
      {"version 2", Frame("x", 0x70545455, 2), 0, 0, -1, "", "UTT response had wrong version: 2"},
      {"payload over 65,536", Frame("", 0x70545455, 1, 2, 0, 65537), 0, 0, -1, "",
       "UTT response payload too large: 65537"},
  };
  for (const Case& c : cases) {
    LoopbackTlsServer server(Responding([&](TlsSession& session, const ReceivedFrame&) {
      session.Write(c.bytes, c.record);
      session.Flush(c.piece);
    }));
    Configure(server.port());
    ASSERT_EQ(Connect(), 1) << c.name;
    ASSERT_EQ(Send("q"), 1) << c.name;
    std::string payload;
    EXPECT_EQ(Receive(payload), c.result) << c.name;
    EXPECT_EQ(payload, c.payload) << c.name;
    if (c.message != nullptr) {
      EXPECT_TRUE(Logged(c.message)) << c.name;
    }
    // Each case opens its own server and connection, so the record is closed here and cleared for
    // the next case and for the destructor.
    sq_ssl_network_close_func(1, handle_, record_);
    record_ = nullptr;
  }
}

TEST_F(SslTransport, TwoFramesInOneRecordAreReadOneAfterTheOther) {
  LoopbackTlsServer server(Responding([&](TlsSession& session, const ReceivedFrame&) {
    // Sends both frames in one record, so the client must keep the bytes after the first frame for
    // the second Receive.
    session.Write(Frame("first") + Frame("second-one"));
    session.Flush();
  }));
  Configure(server.port());
  ASSERT_EQ(Connect(), 1);
  ASSERT_EQ(Send("q"), 1);
  std::string payload;
  EXPECT_EQ(Receive(payload), 5);
  EXPECT_EQ(payload, "first");
  EXPECT_EQ(Receive(payload), 10);
  EXPECT_EQ(payload, "second-one");
}

// The server's certificate must name the configured host and carry the service's prefix.
TEST_F(SslTransport, ServerCertificateNameChecks) {
  ptxtest::CertificateSpec spec;
  spec.commonName = "XSolviqueServer";
  spec.ipAddresses = {"127.0.0.1"};
  const ptxtest::TlsIdentity prefixed = ptxtest::IssueCertificate(spec, &ptxtest::TestPki::Get().Ca());
  spec.commonName = "SolviqueServerFarm";
  const ptxtest::TlsIdentity longer = ptxtest::IssueCertificate(spec, &ptxtest::TestPki::Get().Ca());
  struct Case {
    const char* name;
    const ptxtest::TlsIdentity* identity;
    int result;
    const char* message;
  };
  // The check is on the start of the common name. A leading extra character fails, trailing text
  // passes, and a name that does not match the configured host fails without that message.
  const Case cases[] = {
      {"a character before the prefix", &prefixed, -1,
       "SSL certificate is not Solvique: 'XSolviqueServer' != 'SolviqueServer'"},
      {"more after the prefix", &longer, 1, nullptr},
      {"the prefix but another host's name", &ptxtest::TestPki::Get().ServerWrongName(), -1, nullptr},
  };
  for (const Case& c : cases) {
    ptxtest::LoopbackTlsServerOptions options;
    options.identity = c.identity;
    LoopbackTlsServer server(
        [](TlsSession& session) {
          if (session.Handshake()) session.ReadUntilClosed();
        },
        options);
    Configure(server.port());
    // Connect succeeds even for a refused certificate; the refusal shows on the first Send.
    ASSERT_EQ(Connect(), 1) << c.name;
    EXPECT_EQ(Send("q"), c.result) << c.name;
    EXPECT_EQ(errorPair_[0], c.result < 0 ? 2 : 0) << c.name;
    EXPECT_EQ(errorPair_[1], c.result < 0 ? 2 : 0) << c.name;
    if (c.message != nullptr) {
      EXPECT_TRUE(Logged(c.message)) << c.name;
    }
    sq_ssl_network_close_func(1, handle_, record_);
    record_ = nullptr;
  }
}

TEST_F(SslTransport, HandlesProxyIsUsedWhenTheCallbackGivesNoHost) {
  LoopbackTlsServer server(Responding([&](TlsSession& session, const ReceivedFrame& frame) {
    session.Write(Frame(frame.payload));
    session.Flush();
  }));
  ptxtest::LoopbackProxyOptions proxyOptions;
  proxyOptions.openWithoutCredentials = true;
  proxyOptions.relayPort = server.port();
  ptxtest::LoopbackProxy proxy(proxyOptions);
  Configure(server.port());
  ASSERT_EQ(SQ_NetLookupConfigureHTTPProxy(handle_, "127.0.0.1", proxy.port(), nullptr, nullptr), 1);
  SQ_NetLookupSettings settings{};
  settings.size = sizeof settings;
  settings.flags = SQ_NETLOOKUP_PROXY_CALLBACK2;
  // A lambda converted to a plain function pointer cannot capture, so the count lives in a static
  // that is reset for each run.
  static int calls;
  calls = 0;
  settings.proxy_callback = [](sq_handle*, SQ_HTTPProxyCallbackData* data) {
    ++calls;
    data->proxy_use = 1;  // with an empty host: refused
    data->proxy_port = 1;
    return 1;
  };
  ASSERT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), 1);

  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(calls, 1);
  // The refused callback settings fall back to the proxy set on the handle, which the single
  // CONNECT request below confirms.
  EXPECT_TRUE(Logged("http proxy callback returned invalid settings"));
  ASSERT_EQ(Send("through"), 7);
  std::string payload;
  EXPECT_EQ(Receive(payload), 7);
  EXPECT_EQ(payload, "through");
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // rfind at position 0 checks that the request text starts with the CONNECT line for the server's
  // port.
  EXPECT_EQ(requests[0].text.rfind("CONNECT 127.0.0.1:" + std::to_string(server.port()), 0), 0u) << requests[0].text;
}

TEST_F(SslTransport, CallbackThatFailsEndsTheAttempt) {
  LoopbackTlsServer server(LoopbackTlsServer::Sink());
  Configure(server.port());
  SQ_NetLookupSettings settings{};
  settings.size = sizeof settings;
  settings.flags = SQ_NETLOOKUP_PROXY_CALLBACK;
  // Returning 0 from the callback makes the connect fail before any record is created.
  settings.proxy_callback = [](sq_handle*, SQ_HTTPProxyCallbackData*) { return 0; };
  ASSERT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), 1);
  EXPECT_EQ(Connect(), -1);
  EXPECT_EQ(record_, nullptr);
  EXPECT_TRUE(Logged("error was returned from http proxy settings callback"));
}

TEST_F(SslTransport, RefusedProxyFailsUnlessDirectIsAllowed) {
  LoopbackTlsServer server(LoopbackTlsServer::Echo());
  ptxtest::LoopbackProxyOptions proxyOptions;
  // The proxy refuses every CONNECT, so only the direct fallback option lets the second connect go
  // straight to the server.
  proxyOptions.forbid = true;
  ptxtest::LoopbackProxy proxy(proxyOptions);
  Configure(server.port());
  ASSERT_EQ(SQ_NetLookupConfigureHTTPProxy(handle_, "127.0.0.1", proxy.port(), nullptr, nullptr), 1);
  EXPECT_EQ(Connect(), -1);
  EXPECT_TRUE(Logged("Cannot setup http proxy and not instructed to try direct connection instead"));

  SQ_NetLookupSettings settings{};
  settings.size = sizeof settings;
  settings.flags = SQ_NETLOOKUP_OPTIONS;
  settings.options = SQ_NETLOOKUP_OPTION_DIRECT_FALLBACK;
  ASSERT_EQ(SQ_NetLookupConfigureSettingsExtended(handle_, &settings), 1);
  ASSERT_EQ(Connect(), 1);
  EXPECT_EQ(Send("direct"), 6);
}

}  // namespace
