/*
 * Tests the Drel_SSL connection layer against loopback TLS servers that use a test PKI: checks and
 * defaults of the protocol and cipher masks, FIPS mode, loading the CA, host-name and chain
 * verification, version failures, writes capped at one record, buffered reads, close,
 * renegotiation, and refused arguments and states. Start and Finish from the SslTest fixture open
 * a connection and complete its handshake, Serving builds a server's options, and
 * Drel_SSL_GetErrorMessage gives the text of a connection's last error, or the thread's own with
 * null.
 */
#include <sspi/cert_store.h>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>

#include "reputation/sdk/tests/tls/ssl_fixture.h"

namespace {

using ptxtest::LoopbackTlsServer;
using ptxtest::LoopbackTlsServerOptions;
using ptxtest::TestPki;
using ptxtest::TlsIdentity;
using ptxtest::TlsSession;
using ptxtest::TlsVersions;
using sdktest::SslConnection;
using sdktest::SslTest;

// Options for a server with `identity`, using the modern protocol versions unless told otherwise.
LoopbackTlsServerOptions Serving(const TlsIdentity& identity, TlsVersions versions = TlsVersions::kModern) {
  LoopbackTlsServerOptions options;
  options.identity = &identity;
  options.versions = versions;
  return options;
}

class SdkSsl : public SslTest {};

// Zero masks take the layer's defaults (protocols 4 and a fixed cipher set), masks inside the
// allowed bits are kept as given, and protocol 8, cipher bit 0x20 and the top cipher bit are
// refused with no connection.
TEST_F(SdkSsl, MasksAreCheckedAndDefaulted) {
  const struct {
    uint32_t protocols, ciphers;
    uint32_t expectedProtocols, expectedCiphers;
    const char* error;
  } cases[] = {
      {0, 0, 4, 0x03020003, nullptr},
      {3, 0x0303001F, 3, 0x0303001F, nullptr},
      {7, 1, 7, 1, nullptr},
      {8, 0, 0, 0, "Invalid protocol specification"},
      {0, 0x20, 0, 0, "Invalid cipher specification"},
      {1, 0x80000000, 0, 0, "Invalid cipher specification"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocols);
    SslConnection connection(Drel_SSL_CreateConnection(c.protocols, c.ciphers));
    if (c.error != nullptr) {
      EXPECT_EQ(connection, nullptr);
      EXPECT_STREQ(Drel_SSL_GetErrorMessage(nullptr), c.error);
      continue;
    }
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->protocols, c.expectedProtocols);
    EXPECT_EQ(connection->ciphers, c.expectedCiphers);
    EXPECT_EQ(connection->state, DREL_SSL_DISCONNECTED);
    // Flags 1 and 2 are both on by default; clearing flag 2 later leaves 1.
    EXPECT_EQ(connection->flags, 3u);
    EXPECT_EQ(connection->writeTimeout, 250u);
  }
}

TEST_F(SdkSsl, FipsModeOnceChosenCannotChange) {
  // Init with the mode already in force succeeds; only a different mode is refused.
  EXPECT_EQ(Drel_SSLCOMPAT_Init(0), 1) << "the same wish again";
  EXPECT_EQ(Drel_SSLCOMPAT_Init(1), 0);
  EXPECT_STREQ(Drel_SSL_GetErrorMessage(nullptr), "Cannot change FIPS mode once set");
  // Started again with FIPS: the system runs no FIPS policy here.
  Drel_SSLCOMPAT_Cleanup();
  EXPECT_EQ(Drel_SSL_CreateConnection(0, 0), nullptr);
  EXPECT_STREQ(Drel_SSL_GetErrorMessage(nullptr), "Drel_SSL_CreateConnection(): SSL not initialized");
  // After Cleanup no connection can be made until Init; Init with FIPS fails on a machine without
  // the FIPS policy, and the Init(0) that follows succeeds, so the failed attempt left no mode
  // chosen.
  EXPECT_EQ(Drel_SSLCOMPAT_Init(1), 0);
  EXPECT_EQ(std::string(Drel_SSL_GetErrorMessage(nullptr)).rfind("FIPS mode initialization FAILED. Not FIPS 140-2", 0),
            0u);
  EXPECT_EQ(Drel_SSLCOMPAT_Init(0), 1);
}

// With the process's cryptography under the FIPS policy the layer starts in FIPS mode, and
// connections must speak TLS.
TEST(SdkSslDeathTest, FipsModeNeedsTls) {
  // The threadsafe style runs the child from a fresh start of the test binary, so enabling FIPS in
  // the child does not reach this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        EVP_default_properties_enable_fips(nullptr, 1);
        bool ok = Drel_SSLCOMPAT_Init(1) == 1;
        ok = ok && Drel_SSL_CreateConnection(3, 0) == nullptr &&
             std::string(Drel_SSL_GetErrorMessage(nullptr)) == "Must use TLS in FIPS compliance mode";
        Drel_SSL* tls = Drel_SSL_CreateConnection(7, 0);
        ok = ok && tls != nullptr && tls->protocols == 4;
        Drel_SSL_DestroyConnection(&tls);
        ok = ok && Drel_SSLCOMPAT_Init(0) == 0;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(SdkSsl, CaCertificateIsPemOrBareDer) {
  LoopbackTlsServer server(LoopbackTlsServer::Sink());
  const auto der = TestPki::Get().Ca().CertificateDer();
  SslConnection connection(Drel_SSL_CreateConnection(0, 0));
  // Bare DER is accepted as the CA list, and the handshake with the loopback server then verifies
  // against it.
  ASSERT_EQ(Drel_SSL_SetCAList(connection.get(), der.data(), static_cast<int>(der.size())), 1);
  const Drel_Addr record = sdktest::LoopbackRecord(server.port());
  ASSERT_EQ(Drel_SSL_Connect(connection.get(), &record, 1, "localhost", kTimeout), 1);
  EXPECT_EQ(Finish(connection.get()), 1) << Drel_SSL_GetErrorMessage(connection.get());
  EXPECT_STREQ(Drel_SSL_GetPeerCommonName(connection.get()), "SolviqueServer-loopback");

  const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  // Bytes that are not a certificate are refused, and the message carries the ASN.1 parser's
  // reason ending in CRLF.
  EXPECT_EQ(Drel_SSL_SetCAList(connection.get(), garbage, sizeof garbage), 0);
  EXPECT_EQ(std::string(Drel_SSL_GetErrorMessage(connection.get())),
            "could not create CA certificate: ASN1 bad tag value met.\r\n");
}

// The server's certificate names the host the connection was opened for: subject alternative
// names without case, a wildcard only as the whole left-most label, the address literal.
TEST_F(SdkSsl, HostNamesMatchTheServersCertificate) {
  const TestPki& pki = TestPki::Get();
  const TlsIdentity wildcard = ptxtest::IssueCertificate({"SolviqueServer-wild", {"*.cloud.test"}, {}}, &pki.Ca());
  LoopbackTlsServer loopback(LoopbackTlsServer::Sink());
  LoopbackTlsServer wild(LoopbackTlsServer::Sink(), Serving(wildcard));
  LoopbackTlsServer capitals(LoopbackTlsServer::Sink(), Serving(pki.ServerInCapitals()));
  LoopbackTlsServer elsewhere(LoopbackTlsServer::Sink(), Serving(pki.ServerWrongName()));
  const struct {
    const LoopbackTlsServer& server;
    const char* host;
    bool connects;
  } cases[] = {
      {wild, "www.cloud.test", true},
      {wild, "WWW.cloud.TEST", true},
      {wild, "*.cloud.test", false},
      {wild, "cloud.test", false},
      {wild, "a.www.cloud.test", false},
      {wild, "www..cloud.test", false},
      {capitals, "cloud.test", true},
      {loopback, "LOCALHOST", true},
      {loopback, "127.0.0.1", true},
      {loopback, nullptr, true},  // the address's text
      {loopback, "SolviqueServer-loopback", false},
      {elsewhere, "localhost", false},
  };
  // Each mismatch fails at Finish with -1 and an error that starts with "Common name mismatch: ".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host != nullptr ? c.host : "(address)");
    SslConnection connection = Start(c.server, c.host);
    const int result = Finish(connection.get());
    EXPECT_EQ(result, c.connects ? 1 : -1) << Drel_SSL_GetErrorMessage(connection.get());
    if (!c.connects) {
      EXPECT_EQ(std::string(Drel_SSL_GetErrorMessage(connection.get())).rfind("Common name mismatch: ", 0), 0u);
    }
  }
  SslConnection mismatch = Start(elsewhere, "localhost");
  EXPECT_EQ(Finish(mismatch.get()), -1);
  // The full text names the certificate's common name, then the host asked for, and ends in a
  // newline.
  EXPECT_STREQ(Drel_SSL_GetErrorMessage(mismatch.get()), "Common name mismatch: SolviqueServer-elsewhere != localhost\n");
}

// Clearing flag 2 lets a name mismatch pass; a chain that does not verify still fails.
TEST_F(SdkSsl, ClearedNameFlagIgnoresTheNameButNotTheChain) {
  const TestPki& pki = TestPki::Get();
  LoopbackTlsServer elsewhere(LoopbackTlsServer::Sink(), Serving(pki.ServerWrongName()));
  LoopbackTlsServer other(LoopbackTlsServer::Sink(), Serving(pki.ServerOfOtherCa()));

  SslConnection named = Start(elsewhere);
  ASSERT_EQ(Drel_SSL_ClearFlags(named.get(), 2), 1);
  // Clearing flag 2 returns 1 and leaves only flag 1.
  EXPECT_EQ(named->flags, 1u);
  EXPECT_EQ(Finish(named.get()), 1) << Drel_SSL_GetErrorMessage(named.get());
  EXPECT_EQ(named->state, DREL_SSL_CONNECTED);
  EXPECT_STREQ(Drel_SSL_GetPeerCommonName(named.get()), "SolviqueServer-elsewhere");

  SslConnection untrusted = Start(other);
  ASSERT_EQ(Drel_SSL_ClearFlags(untrusted.get(), 2), 1);
  EXPECT_EQ(Finish(untrusted.get()), -1);
  EXPECT_STREQ(Drel_SSL_GetErrorMessage(untrusted.get()), "Could not authenticate server");
  // A chain that does not verify ends the connection in the error state even with the name check
  // off.
  EXPECT_EQ(untrusted->state, DREL_SSL_ERROR);
}

// With both flags, only a chain that leads to the configured authority (or, without one, to an
// authority the system trusts) and names the host connects.
TEST_F(SdkSsl, OnlyAVerifiedChainForTheHostConnects) {
  const TestPki& pki = TestPki::Get();
  // The system trusts the other authority; the configured one is the only anchor.
  ASSERT_TRUE(plat::InstallCertificate("ROOT", pki.OtherCa().CertificateDer()));
  LoopbackTlsServer good(LoopbackTlsServer::Sink());
  LoopbackTlsServer otherCa(LoopbackTlsServer::Sink(), Serving(pki.ServerOfOtherCa()));
  LoopbackTlsServer expired(LoopbackTlsServer::Sink(), Serving(pki.ServerExpired()));
  LoopbackTlsServer wrongName(LoopbackTlsServer::Sink(), Serving(pki.ServerWrongName()));
  // A private authority nobody trusts, whose root the server sends along with its certificate.
  const TlsIdentity privateCa =
      ptxtest::IssueCertificate({"Private Test CA", {}, {}, ptxtest::CertificateRole::kAuthority}, nullptr);
  const TlsIdentity privateServer =
      ptxtest::IssueCertificate({TestPki::kServerName, {"localhost"}, {"127.0.0.1"}}, &privateCa);
  LoopbackTlsServerOptions privateOptions = Serving(privateServer);
  // The server sends its own root in the chain; a root received this way must not be trusted in
  // any case below.
  privateOptions.chain = {&privateCa};
  LoopbackTlsServer privateRoot(LoopbackTlsServer::Sink(), privateOptions);
  const struct {
    const char* name;
    const LoopbackTlsServer& server;
    const ptxtest::TlsIdentity* authority;
    int expected;
  } cases[] = {
      {"good chain", good, &pki.Ca(), 1},
      {"wrong authority, trusted by the system", otherCa, &pki.Ca(), -1},
      {"expired", expired, &pki.Ca(), -1},
      {"wrong name", wrongName, &pki.Ca(), -1},
      {"no authority configured, server of the private test authority", good, nullptr, -1},
      {"private root sent by the server", privateRoot, &pki.Ca(), -1},
      {"private root sent by the server, no authority configured", privateRoot, nullptr, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SslConnection connection = Start(c.server, "localhost", c.authority);
    EXPECT_EQ(Finish(connection.get()), c.expected) << Drel_SSL_GetErrorMessage(connection.get());
    EXPECT_EQ(connection->state == DREL_SSL_CONNECTED, c.expected == 1);
  }
  // Without a configured authority the system's are used.
  SslConnection system = Start(otherCa, "localhost", nullptr);
  EXPECT_EQ(Finish(system.get()), 1) << Drel_SSL_GetErrorMessage(system.get());
}

TEST_F(SdkSsl, TlsTenOnlyServerFailsTheHandshake) {
  // A server limited to TLS 1.0 fails the handshake with -1; the error names the failure and adds
  // the security package's own text.
  LoopbackTlsServer server(LoopbackTlsServer::Sink(), Serving(TestPki::Get().Server(), TlsVersions::kTls10Only));
  SslConnection connection = Start(server);
  EXPECT_EQ(Finish(connection.get()), -1);
  EXPECT_NE(connection->state, DREL_SSL_CONNECTED);
  const std::string error = Drel_SSL_GetErrorMessage(connection.get());
  EXPECT_EQ(error.rfind("TLS handshake failed: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("TLS handshake failed: ").size()) << "with the package's text";
  EXPECT_EQ(Drel_SSL_IsInError(connection.get()), 1);
  ASSERT_TRUE(server.WaitForSessions(1));
  // The server's side never finished the handshake either.
  EXPECT_FALSE(server.Sessions()[0].handshakeDone);
}

TEST_F(SdkSsl, TlsThirteenServerWantingAClientCertificateSaysSoOnTheFirstRead) {
  LoopbackTlsServerOptions options = Serving(TestPki::Get().Server(), TlsVersions::kTls13Only);
  options.clientCertificate = ptxtest::ClientCertificateDemand::kRequire;
  LoopbackTlsServer server(LoopbackTlsServer::Sink(), options);
  SslConnection connection = Start(server);
  // The client's part of a TLS 1.3 handshake ends before the server has looked at it.
  ASSERT_EQ(Finish(connection.get()), 1) << Drel_SSL_GetErrorMessage(connection.get());
  int last = 0;
  // The first read reports -2, and the error says the server required a client certificate.
  ReadBytes(connection.get(), 1, 100, &last);
  EXPECT_EQ(last, -2);
  const std::string error = Drel_SSL_GetErrorMessage(connection.get());
  EXPECT_EQ(error.rfind("Server requires a client certificate: The credentials supplied were not complete", 0), 0u)
      << error;
  ASSERT_TRUE(server.WaitForSessions(1));
  EXPECT_FALSE(server.Sessions()[0].handshakeDone);
}

TEST_F(SdkSsl, WriteOfMoreThanOneMessageSendsTheMaximum) {
  std::string received;
  LoopbackTlsServer server([&received](TlsSession& session) {
    if (session.Handshake()) session.ReadUntilClosed(&received);
  });
  SslConnection connection = Start(server);
  ASSERT_EQ(Finish(connection.get()), 1);
  const std::string data(20000, 'w');
  // A 20000-byte write sends and returns 16384, the largest plaintext of one TLS record, so a
  // caller has to write the remaining 3616 again; a zero length is refused with -2.
  EXPECT_EQ(Drel_SSL_Write(connection.get(), data.data(), static_cast<int>(data.size())), 16384);
  EXPECT_EQ(Drel_SSL_Write(connection.get(), data.data(), 0), -2);
  EXPECT_STREQ(Drel_SSL_GetErrorMessage(connection.get()), "Drel_SSL_Write(): Invalid argument");
  connection.reset();  // closes with a close notification
  ASSERT_TRUE(server.WaitForSessions(1));
  // Resetting the connection closes it, and the server has received exactly the 16384 bytes of the
  // first write.
  EXPECT_EQ(received, std::string(16384, 'w'));
}

TEST_F(SdkSsl, ReadIntoASmallBufferKeepsTheRestForTheNextRead) {
  std::string text;
  // A 300-character text of repeating digits 0 to 9.
  for (int i = 0; i < 300; ++i) text += std::to_string(i % 10);
  LoopbackTlsServer server([&text](TlsSession& session) {
    if (!session.Handshake()) return;
    session.Write(text);
    session.Flush();
    session.ReadUntilClosed();
  });
  SslConnection connection = Start(server);
  ASSERT_EQ(Finish(connection.get()), 1);
  const std::string first = ReadBytes(connection.get(), 7, 7);
  ASSERT_EQ(first, text.substr(0, 7));
  // Reading 7 of the 300 bytes leaves the other 293 of the decrypted record in the cache for the
  // next read.
  EXPECT_EQ(connection->cacheRemaining, text.size() - 7) << "the rest of the record is kept";
  EXPECT_EQ(first + ReadBytes(connection.get(), text.size() - 7, 50), text);
}

TEST_F(SdkSsl, ServerCloseGivesStateThree) {
  LoopbackTlsServer server([](TlsSession& session) {
    if (!session.Handshake()) return;
    session.Write("bye");
    session.Close();
    session.WaitForClient();
  });
  SslConnection connection = Start(server);
  ASSERT_EQ(Finish(connection.get()), 1);
  int last = 0;
  // The server's close gives "bye" and then -1 as the last result; the state becomes closing, and
  // later writes and reads return -1.
  EXPECT_EQ(ReadBytes(connection.get(), 100, 100, &last), "bye");
  EXPECT_EQ(last, -1);
  EXPECT_EQ(connection->state, DREL_SSL_CLOSING);
  EXPECT_EQ(Drel_SSL_Write(connection.get(), "x", 1), -1);
  char byte;
  EXPECT_EQ(Drel_SSL_Read(connection.get(), &byte, 1), -1);
}

// Over TLS 1.2 the server asks for renegotiation; the client's next read fails with -2, and the
// error comes from DecryptMessage.
TEST_F(SdkSsl, RenegotiationIsRefused) {
  LoopbackTlsServer server(
      [](TlsSession& session) {
        if (!session.Handshake()) return;
        session.RequestRenegotiation();
        session.WaitForClient();
      },
      Serving(TestPki::Get().Server(), TlsVersions::kTls12Only));
  SslConnection connection = Start(server);
  ASSERT_EQ(Finish(connection.get()), 1);
  int last = 0;
  ReadBytes(connection.get(), 1, 100, &last);
  EXPECT_EQ(last, -2);
  EXPECT_EQ(std::string(Drel_SSL_GetErrorMessage(connection.get())).rfind("Error returned by DecryptMessage(): ", 0),
            0u);
}

TEST_F(SdkSsl, EchoThroughAGivenSocket) {
  LoopbackTlsServer server(LoopbackTlsServer::Echo());
  const Drel_Addr record = sdktest::LoopbackRecord(server.port());
  Drel_Socket socket = DREL_INVALID_SOCKET;
  int next = 0;
  // The socket is connected first and then handed over with the host name; the connection starts
  // in the connecting state with a 1000 ms timeout on its TLS data.
  ASSERT_EQ(Drel_SocketConnectTimeout(&socket, &record, kTimeout, &next), 1);
  SslConnection connection(Drel_SSL_CreateConnection(0, 0));
  ASSERT_TRUE(sdktest::SetCa(connection.get(), TestPki::Get().Ca()));
  ASSERT_EQ(Drel_SSL_UseSocket(connection.get(), socket, "localhost", nullptr), 1);
  EXPECT_EQ(connection->state, DREL_SSL_CONNECTING);
  EXPECT_EQ(authdata_get_timeout(connection->tls), 1000u);
  ASSERT_EQ(Finish(connection.get()), 1) << Drel_SSL_GetErrorMessage(connection.get());
  EXPECT_EQ(Drel_SSL_Write(connection.get(), "ping", 4), 4);
  EXPECT_EQ(ReadBytes(connection.get(), 4), "ping");
  // The connection still uses the socket it was given.
  EXPECT_EQ(*Drel_SSL_GetSocket(connection.get()), socket);
}

// Failures without a connection leave their text with the thread that had them.
TEST(SdkSslThreads, ErrorsWithoutAConnectionStayWithTheirThread) {
  // The barrier makes both threads set their error before either reads it, so a text shared
  // between threads would make one of the checks fail.
  std::barrier bothSet(2);
  std::atomic<int> own{0};
  auto fail = [&](const char* text) {
    Drel_SSL_SetError(nullptr, "%s", text);
    bothSet.arrive_and_wait();
    if (std::string(Drel_SSL_GetErrorMessage(nullptr)) == text) ++own;
  };
  std::thread first(fail, "first thread's failure");
  std::thread second(fail, "second thread's failure");
  first.join();
  second.join();
  EXPECT_EQ(own, 2);
}

TEST_F(SdkSsl, ArgumentsAndStatesRefused) {
  // Null connections are refused: 0, -1, -2 or null depending on the call, with the error kept for
  // the thread.
  EXPECT_EQ(Drel_SSL_SetSocketWriteTimeout(nullptr, 1), 0);
  EXPECT_STREQ(Drel_SSL_GetErrorMessage(nullptr), "Drel_SSL_SetSocketWriteTimeout(): Invalid argument");
  EXPECT_EQ(Drel_SSL_IsConnected(nullptr), -1);
  EXPECT_EQ(Drel_SSL_Read(nullptr, nullptr, 1), -2);
  EXPECT_STREQ(Drel_SSL_GetErrorMessage(nullptr), "Drel_SSL_Read(): Invalid argument");
  EXPECT_EQ(Drel_SSL_GetSocket(nullptr), nullptr);
  Drel_SSL* none = nullptr;
  EXPECT_EQ(Drel_SSL_DestroyConnection(&none), 0);

  SslConnection idle(Drel_SSL_CreateConnection(0, 0));
  EXPECT_STREQ(Drel_SSL_GetErrorMessage(idle.get()), "");
  EXPECT_EQ(Drel_SSL_GetPeerCommonName(idle.get()), nullptr);
  char byte;
  // Reading before any connection fails with -2 and puts the connection in the error state, so the
  // write after it and a Connect are refused.
  EXPECT_EQ(Drel_SSL_Read(idle.get(), &byte, 1), -2);
  EXPECT_STREQ(Drel_SSL_GetErrorMessage(idle.get()), "attempting to read when not connected");
  EXPECT_EQ(Drel_SSL_InError(idle.get()), 1);
  EXPECT_EQ(Drel_SSL_Write(idle.get(), "x", 1), -2);
  EXPECT_STREQ(Drel_SSL_GetErrorMessage(idle.get()), "Write attempted on connection in error state");
  const Drel_Addr record = sdktest::LoopbackRecord(1);
  EXPECT_EQ(Drel_SSL_Connect(idle.get(), &record, 1, "localhost", 100), 0) << "no set-up in the error state";
}

}  // namespace
