// Transmissions to the feedback server double: batches, the server's certificate, the proxy's
// tunnel, deadlines and shut-down, cut connections and damaged store files.
#include <gtest/gtest.h>
#include <ptxtest/loopback_listener.h>
#include <ptxtest/loopback_proxy.h>
#include <ptxtest/patience.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "reputation/libfeedback/tests/feedback_fixture.h"
#include "reputation/libfeedback/feedback.h"
#include "reputation/libfeedback/transmission/feedback_wait.h"

namespace feedbacktest {
namespace {

using namespace std::chrono_literals;
using ptxtest::kPatience;

// A record of 49 + extra bytes: 9 header, 8 serial, 17 data, 10 product id, 5 extra header.
constexpr std::size_t kNumberedRecordOverhead = 49;

std::future<int> TransmitInBackground(unsigned int timeoutMs) {
  return std::async(std::launch::async, [timeoutMs] { return feedback_transmit(timeoutMs); });
}

std::vector<int> Numbers(const std::vector<ReceivedRecord>& records) {
  std::vector<int> numbers;
  for (const auto& record : records) numbers.push_back(NumberOf(record));
  return numbers;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> numbers;
  for (int number = first; number <= last; ++number) numbers.push_back(number);
  return numbers;
}

class FeedbackTransmit : public FeedbackTest {};

TEST(FeedbackTime, DeadlinesCarryMicrosecondsIntoSeconds) {
  const struct {
    feedback::WallTime from;
    std::uint64_t milliseconds;
    feedback::WallTime to;
  } cases[] = {
      {{100, 0}, 1500, {101, 500000}},
      {{100, 999800}, 1500, {102, 499800}},
      {{100, 499999}, 500, {100, 999999}},
      {{100, 500000}, 500, {101, 0}},
      {{100, 250}, 86400000, {86500, 250}},
  };
  for (const auto& c : cases) {
    const feedback::WallTime to = feedback::AddMillis(c.from, c.milliseconds);
    EXPECT_EQ(to.seconds, c.to.seconds) << c.milliseconds;
    EXPECT_EQ(to.microseconds, c.to.microseconds) << c.milliseconds;
  }
}

TEST_F(FeedbackTransmit, NothingToSendGivesNoPendingEventsWithoutAConnection) {
  FeedbackServer server;
  ASSERT_EQ(feedback_setup_ssl(), frc_OK);
  EXPECT_EQ(feedback_transmit(0), frc_NO_STORAGE_SET);
  ASSERT_EQ(feedback_shutdown_ssl(), frc_OK);
  ASSERT_NO_FATAL_FAILURE(ConfigureFor(server));
  EXPECT_EQ(feedback_transmit(0), frc_NO_PENDING_EVENTS);
  EXPECT_EQ(feedback_transmit(1500), frc_NO_PENDING_EVENTS);
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(FeedbackTransmit, BatchesCarryWholeRecordsInStoreOrderOverOneConnection) {
  const struct {
    const char* name;
    int events;
    std::size_t recordSize;
    std::vector<std::size_t> batchSizes;
  } cases[] = {
      {"one record of 16,368 bytes", 1, 16368, {16384}},
      {"three records of 6,000 bytes", 3, 6000, {12016, 6016}},
      {"ten records of 100 bytes", 10, 100, {1016}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedbackServer server;
    ASSERT_NO_FATAL_FAILURE(ConfigureFor(server));
    LogNumbered(1, c.events, c.recordSize - kNumberedRecordOverhead);
    ASSERT_EQ(feedback_transmit(0), frc_OK);
    EXPECT_EQ(feedback_pending(), 0);
    ASSERT_TRUE(server.WaitForEnded(1));
    const auto connections = server.Ended();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].failure, "");
    EXPECT_EQ(connections[0].bytesAfterLastBatch, 0u);
    std::vector<std::size_t> sizes;
    for (const auto& batch : connections[0].batches) {
      sizes.push_back(batch.bytes.size());
      EXPECT_EQ(batch.port, server.port());
    }
    EXPECT_EQ(sizes, c.batchSizes);
    EXPECT_EQ(Numbers(server.Records()), Range(1, c.events));
    for (const auto& record : server.Records()) EXPECT_EQ(record.bytes.size(), c.recordSize);
    // The client's certificate went with the handshake.
    const auto sessions = server.TlsSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_NE(sessions[0].clientCertificateSubject.find("Feedback Test Client"), std::string::npos);
    EXPECT_GE(sessions[0].version, TLS1_2_VERSION);
    ASSERT_EQ(feedback_shutdown_ssl(), frc_OK);
  }
}

TEST_F(FeedbackTransmit, ClosingWaitsUntilTheServerHasReadEverythingSent) {
  // The server's tickets wait unread while it pauses; a socket closed over them would be reset,
  // and what the server had not read yet would be lost.
  constexpr int kEvents = 200;
  FeedbackServer server(ServerBehaviour::kReceiveAfterAPause);
  ASSERT_NO_FATAL_FAILURE(ConfigureFor(server, {.storeSize = 4u << 20}));
  LogNumbered(1, kEvents, 16368 - kNumberedRecordOverhead);
  ASSERT_EQ(feedback_transmit(0), frc_OK);
  ASSERT_TRUE(server.WaitForEnded(1));
  EXPECT_EQ(Numbers(server.Records()), Range(1, kEvents));
}

TEST_F(FeedbackTransmit, TheServerCertificateMustChainToTheCaFileAndNameTheServer) {
  const FeedbackPki& pki = FeedbackPki::Get();
  const struct {
    const char* name;
    const ptxtest::TlsIdentity* identity;
    const char* server;
    int result;
  } cases[] = {
      {"issued for the name", &pki.Server(), "localhost", frc_OK},
      {"issued for the address", &pki.Server(), "127.0.0.1", frc_OK},
      {"issued for another name", &pki.ServerElsewhere(), "localhost", frc_SSL_CONNECT},
      {"issued for another name, reached by address", &pki.ServerElsewhere(), "127.0.0.1", frc_SSL_CONNECT},
      {"issued by another authority", &pki.ServerOfOtherCa(), "localhost", frc_SSL_CONNECT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedbackServer server(ServerBehaviour::kReceive, c.identity);
    ASSERT_NO_FATAL_FAILURE(Configure());
    ASSERT_EQ(feedback_set_server(c.server, server.port()), frc_OK);
    LogNumbered(1, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(feedback_transmit(0), c.result);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(feedback_pending(), c.result == frc_OK ? 0 : 1);
    if (c.result != frc_OK) {
      EXPECT_NE(printed.find("certificate verify failed"), std::string::npos) << printed;
    }
    ASSERT_EQ(feedback_shutdown_ssl(), frc_OK);
  }
}

TEST_F(FeedbackTransmit, ThroughTheProxysTunnel) {
  struct Case {
    const char* name;
    ptxtest::LoopbackProxyOptions options;
    std::function<void()> credentials;
    bool withAuthorization;
    int result;
  };
  const auto basic = [] {
    ptxtest::LoopbackProxyOptions options;
    options.basicCredentials = "user:password";
    return options;
  };
  const auto scripted = [](ptxtest::ProxyReply reply) {
    ptxtest::LoopbackProxyOptions options;
    options.script = {reply};
    return options;
  };
  const auto open = [](std::size_t answerPiece = 0, std::string extraHeaders = "") {
    ptxtest::LoopbackProxyOptions options;
    options.openWithoutCredentials = true;
    options.answerPiece = answerPiece;
    options.openExtraHeaders = std::move(extraHeaders);
    return options;
  };
  const Case cases[] = {
      {"Basic credentials", basic(), [] { ASSERT_EQ(feedback_proxy_auth(0, "user", 4, "password", 8), frc_OK); }, true,
       frc_OK},
      {"credentials cut at their lengths and NULs", basic(),
       [] { ASSERT_EQ(feedback_proxy_auth(0, "userXYZ", 4, "password\0zz", 11), frc_OK); }, true, frc_OK},
      {"no credentials to an open proxy", open(), [] {}, false, frc_OK},
      {"an answer in pieces of 3 bytes", open(3), [] {}, false, frc_OK},
      {"an answer longer than 4,095 bytes", open(0, "X-Padding: " + std::string(4100, 'p') + "\r\n"), [] {}, false,
       frc_NETWORK_READ},
      {"no credentials: 407", basic(), [] {}, false, frc_NETWORK_CONNECT},
      {"credentials dropped by another scheme: 407", basic(),
       [] {
         ASSERT_EQ(feedback_proxy_auth(0, "user", 4, "password", 8), frc_OK);
         ASSERT_EQ(feedback_proxy_auth(1, "user", 4, "password", 8), frc_BAD_ARG);
       },
       false, frc_NETWORK_CONNECT},
      {"wrong credentials: 407", basic(), [] { ASSERT_EQ(feedback_proxy_auth(0, "user", 4, "wrong", 5), frc_OK); }, true,
       frc_NETWORK_CONNECT},
      {"403", scripted(ptxtest::ProxyReply::kForbidden), [] {}, false, frc_NETWORK_CONNECT},
      {"a proxy that hangs up", scripted(ptxtest::ProxyReply::kHangUp), [] {}, false, frc_NETWORK_CONNECT},
      {"an answer that is no HTTP", scripted(ptxtest::ProxyReply::kNotHttp), [] {}, false, frc_NETWORK_CONNECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeedbackServer server;
    ptxtest::LoopbackProxyOptions options = c.options;
    options.relayPort = server.port();
    ptxtest::LoopbackProxy proxy(options);
    ASSERT_NO_FATAL_FAILURE(ConfigureFor(server));
    ASSERT_EQ(feedback_use_proxy("127.0.0.1", proxy.port()), frc_OK);
    ASSERT_NO_FATAL_FAILURE(c.credentials());
    LogNumbered(1, 2);
    EXPECT_EQ(feedback_transmit(0), c.result);
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string target = "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.0\r\n";
    EXPECT_EQ(requests[0].text, target + "User-agent: libfeedback 1.1\r\n" +
                                    (c.withAuthorization ? std::string(c.name).starts_with("wrong")
                                                               ? "Proxy-Authorization: Basic dXNlcjp3cm9uZw==\r\n"
                                                               : "Proxy-Authorization: Basic dXNlcjpwYXNzd29yZA==\r\n"
                                                         : "") +
                                    "\r\n");
    if (c.result == frc_OK) {
      ASSERT_TRUE(server.WaitForEnded(1));
      EXPECT_EQ(Numbers(server.Records()), Range(1, 2));
    } else {
      EXPECT_EQ(feedback_pending(), 1);
      // A refusing proxy reaches no server (one that opened the tunnel may have).
      if (c.result == frc_NETWORK_CONNECT) {
        EXPECT_EQ(server.Connections(), 0);
      }
    }
    ASSERT_EQ(feedback_shutdown_ssl(), frc_OK);
  }
}

TEST_F(FeedbackTransmit, ATunnelRequestLongerThan4095BytesIsNotSent) {
  FeedbackServer server;
  ptxtest::LoopbackProxyOptions options;
  options.relayPort = server.port();
  ptxtest::LoopbackProxy proxy(options);
  ASSERT_NO_FATAL_FAILURE(ConfigureFor(server));
  ASSERT_EQ(feedback_use_proxy("127.0.0.1", proxy.port()), frc_OK);
  const std::string user(3000, 'u');
  ASSERT_EQ(feedback_proxy_auth(0, user.c_str(), static_cast<int>(user.size()), "password", 8), frc_OK);
  LogNumbered(1, 1);
  EXPECT_EQ(feedback_transmit(0), frc_BAD_ARG);
  EXPECT_TRUE(proxy.Requests().empty());
  EXPECT_EQ(feedback_pending(), 1);
}

TEST_F(FeedbackTransmit, ADeadlineOf1500MsEndsAStalledHandshake1500MsAfterTheCall) {
  FeedbackServer server(ServerBehaviour::kStallBeforeHandshake);
  ASSERT_NO_FATAL_FAILURE(ConfigureFor(server));
  LogNumbered(1, 1);
  auto result = TransmitInBackground(1500);
  ASSERT_TRUE(server.WaitForConnections(1));
  clock().Advance(1499ms);
  // The handshake waits for the server on its socket: it does not spin meanwhile.
  const std::clock_t before = std::clock();
  EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
  EXPECT_LT(std::clock() - before, CLOCKS_PER_SEC * 30 / 1000);
  clock().Advance(1ms);
  ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(result.get(), frc_TIMEOUT);
  EXPECT_EQ(feedback_pending(), 1);
}

TEST_F(FeedbackTransmit, ShutDownEndsAStalledTransmissionWithoutDeadlineWithinASecond) {
  for (const bool autoTransmit : {false, true}) {
    SCOPED_TRACE(autoTransmit ? "the auto-transmit thread's" : "a caller's");
    FeedbackServer server(ServerBehaviour::kStallBeforeHandshake);
    ASSERT_NO_FATAL_FAILURE(ConfigureFor(server));
    LogNumbered(1, 1);
    std::future<int> result;
    if (autoTransmit)
      ASSERT_EQ(feedback_set_autotransmit_size(1), frc_OK);
    else
      result = TransmitInBackground(0);
    ASSERT_TRUE(server.WaitForConnections(1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(feedback_shutdown_ssl(), frc_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    if (!autoTransmit) {
      ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
      EXPECT_EQ(result.get(), frc_TIMEOUT);
    }
  }
}

TEST_F(FeedbackTransmit, ABatchCutOffInTheMiddleIsSentFirstNextTime) {
  // More than the client's send buffer can take while the server no longer reads: one batch
  // per record.
  constexpr int kEvents = 400;
  FeedbackServer cutting(ServerBehaviour::kCutMidBatch);
  ASSERT_NO_FATAL_FAILURE(ConfigureFor(cutting, {.storeSize = 8u << 20}));
  LogNumbered(1, kEvents, 16368 - kNumberedRecordOverhead);
  EXPECT_EQ(feedback_transmit(0), frc_NETWORK_WRITE);
  EXPECT_EQ(feedback_pending(), 1);
  const std::string inFlight = BatchInFlight();
  ASSERT_EQ(inFlight.size(), 16384u);
  ASSERT_TRUE(cutting.WaitForEnded(1));
  const auto cut = cutting.Ended()[0];
  ASSERT_EQ(cut.batches.size(), 1u);
  EXPECT_EQ(Numbers(cut.batches[0].records), std::vector<int>{1});

  FeedbackServer server;
  ASSERT_EQ(feedback_set_server("localhost", server.port()), frc_OK);
  EXPECT_EQ(feedback_transmit(0), frc_OK);
  EXPECT_EQ(feedback_pending(), 0);
  ASSERT_TRUE(server.WaitForEnded(1));
  const auto batches = server.Batches();
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(batches[0].bytes, inFlight);
  // From the batch that was cut off on, every record up to the last one.
  const std::vector<int> numbers = Numbers(server.Records());
  ASSERT_FALSE(numbers.empty());
  EXPECT_GT(numbers.front(), 1);
  EXPECT_EQ(numbers, Range(numbers.front(), kEvents));
}

TEST_F(FeedbackTransmit, ADamagedStoreFileGivesFileReadOnceThenTheStoreDrains) {
  // Three records of 36 bytes at 0, 36 and 72 in the write file, damaged on disk.
  const auto patch = [](std::size_t offset, std::string bytes) {
    return [offset, bytes](const std::filesystem::path& file) {
      std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
      stream.seekp(static_cast<std::streamoff>(offset));
      stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
  };
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    std::vector<int> delivered;  // of the three
  } cases[] = {
      {"a wrong magic in the second record", patch(36, std::string("\x00", 1)), {1}},
      {"a length below the header in the first", patch(4, std::string("\x00\x00\x00\x08", 4)), {}},
      {"a length above the largest record in the first", patch(4, std::string("\x00\x00\x3F\xF1", 4)), {}},
      {"a length past the end of the half in the third", patch(76, std::string("\x00\x00\x00\x64", 4)), {1, 2}},
      {"a file cut short in the second record",
       [](const std::filesystem::path& file) { std::filesystem::resize_file(file, 50); }, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedbackServer server;
    ASSERT_NO_FATAL_FAILURE(ConfigureFor(server, {.fileStore = true}));
    for (const char* data : {"ev-1", "ev-2", "ev-3"}) ASSERT_EQ(feedback_log_event(7, data, 4, nullptr, 0), frc_OK);
    c.damage(HostPath("C/Feedback/events.1"));
    EXPECT_EQ(feedback_transmit(0), frc_FILE_READ);
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(feedback_transmit(0), c.delivered.empty() ? frc_NO_PENDING_EVENTS : frc_OK);
    EXPECT_EQ(feedback_pending(), 0);
    // The store goes on working.
    ASSERT_EQ(feedback_log_event(7, "ev-4", 4, nullptr, 0), frc_OK);
    EXPECT_EQ(feedback_transmit(0), frc_OK);
    ASSERT_TRUE(server.WaitForEnded(c.delivered.empty() ? 1 : 2));
    std::vector<int> delivered;
    for (const auto& record : server.Records()) delivered.push_back(record.Field(1)->back() - '0');
    std::vector<int> expected = c.delivered;
    expected.push_back(4);
    EXPECT_EQ(delivered, expected);
    ASSERT_EQ(feedback_shutdown_ssl(), frc_OK);
  }
}

TEST_F(FeedbackTransmit, ConnectionFailuresKeepTheEventsForTheNextTime) {
  std::uint16_t closedPort = 0;
  {
    ptxtest::LoopbackListener listener([](int socket, int) { close(socket); });
    closedPort = listener.port();
  }
  const struct {
    const char* name;
    std::function<void()> configure;
    int result;
  } cases[] = {
      {"no server", [] {}, frc_NETWORK_CONNECT},
      {"nobody listening", [&] { ASSERT_EQ(feedback_set_server("127.0.0.1", closedPort), frc_OK); }, frc_NETWORK_CONNECT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Configure());
    ASSERT_NO_FATAL_FAILURE(c.configure());
    LogNumbered(1, 1);
    EXPECT_EQ(feedback_transmit(0), c.result);
    EXPECT_EQ(feedback_pending(), 1);
    ASSERT_EQ(feedback_shutdown_ssl(), frc_OK);
  }
  // Without certificates nothing is tried.
  ASSERT_NO_FATAL_FAILURE(Configure({.certificates = false}));
  LogNumbered(1, 1);
  EXPECT_EQ(feedback_transmit(0), frc_NO_CERT_SET);
  EXPECT_EQ(feedback_pending(), 1);
}

TEST_F(FeedbackTransmit, NoCredentialReachesStandardOutputOrStandardError) {
  const std::string password = "s3cret-Pass";
  FeedbackServer wrongServer(ServerBehaviour::kReceive, &FeedbackPki::Get().ServerElsewhere());
  ptxtest::LoopbackProxyOptions options;
  options.basicCredentials = "agent:" + password;
  options.relayPort = wrongServer.port();
  ptxtest::LoopbackProxy proxy(options);
  ptxtest::LoopbackProxyOptions refusingOptions;
  ptxtest::LoopbackProxy refusing(refusingOptions);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_NO_FATAL_FAILURE(ConfigureFor(wrongServer));
  EXPECT_EQ(feedback_proxy_auth(0, "agent", 5, password.c_str(), static_cast<int>(password.size())), frc_OK);
  LogNumbered(1, 1);
  EXPECT_EQ(feedback_use_proxy("127.0.0.1", refusing.port()), frc_OK);
  EXPECT_EQ(feedback_transmit(0), frc_NETWORK_CONNECT);
  EXPECT_EQ(feedback_use_proxy("127.0.0.1", proxy.port()), frc_OK);
  EXPECT_EQ(feedback_transmit(0), frc_SSL_CONNECT);
  const CertificateFiles mismatched = WriteCertificateFiles(root(), &FeedbackPki::Get().OtherClient());
  EXPECT_EQ(feedback_set_certs(mismatched.certificate.c_str(), mismatched.key.c_str(), mismatched.ca.c_str()), frc_SSL_SETUP);
  EXPECT_EQ(feedback_transmit(0), frc_SSL_SETUP);
  EXPECT_EQ(feedback_shutdown_ssl(), frc_OK);
  const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_FALSE(printed.empty());  // the TLS library's reasons
  for (const std::string& secret : {password, "agent:" + password, std::string("YWdlbnQ6czNjcmV0LVBhc3M="), std::string("Basic")})
    EXPECT_EQ(printed.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace feedbacktest
