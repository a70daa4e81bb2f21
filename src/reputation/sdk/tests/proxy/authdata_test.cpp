/*
 * Tests setting up and using Schannel authentication records against loopback TLS servers. A
 * record is created, filled for a connection by authdata_setup_schannel, and released by
 * authdata_cleanup before it is destroyed. The tests cover the SCHANNEL_CRED built for each
 * protocol mask and client certificate selection from the "MY" store. They also cover application
 * data that arrives with the last handshake flight, the one-second handshake wait when the timeout
 * is 0, and a server that closes mid-handshake.
 */
#include <ptxtest/fake_clock.h>
#include <sspi/cert_store.h>
#include <win32/threads/clock.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "reputation/sdk/proxy/drel_authdata.h"
#include "reputation/sdk/proxy/drel_authdata_record.h"
#include "reputation/sdk/tests/tls/ssl_fixture.h"

namespace {

using ptxtest::ClientCertificateDemand;
using ptxtest::LoopbackTlsServer;
using ptxtest::LoopbackTlsServerOptions;
using ptxtest::TestPki;
using ptxtest::TlsSession;
using ptxtest::TlsVersions;
using sdktest::SslConnection;

class SdkAuthData : public sdktest::SslTest {};

struct RecordDestroy {
  void operator()(Drel_SocketAuthData* record) const {
    // Cleanup runs before destroy because destroy alone does not release what setup acquired. On a
    // record never set up, cleanup just returns 0.
    authdata_cleanup(record, nullptr);
    Drel_SocketAuthDataDestroy(&record);
  }
};
using AuthRecord = std::unique_ptr<Drel_SocketAuthData, RecordDestroy>;

AuthRecord NewRecord() {
  Drel_SocketAuthData* record = nullptr;
  EXPECT_EQ(Drel_SocketAuthDataCreate(&record), 1);
  return AuthRecord(record);
}

TEST_F(SdkAuthData, TlsSetUpDescribesTheCredentials) {
  const struct {
    uint32_t protocols;
    DWORD enabled;
  } cases[] = {{0, 0}, {1, 0x8}, {2, 0x20}, {4, 0x80}, {6, 0xA0}, {7, 0xA8}};
  SslConnection connection(Drel_SSL_CreateConnection(0, 0));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocols);
    AuthRecord record = NewRecord();
    ASSERT_EQ(authdata_setup_schannel(connection.get(), record.get(), 0, c.protocols, 0, 0, nullptr,
                                      kDrelTlsRequestFlags, nullptr),
              1);
    const auto* description = static_cast<const SCHANNEL_CRED*>(record->packageData);
    EXPECT_EQ(description->dwVersion, 4u);
    EXPECT_EQ(description->grbitEnabledProtocols, c.enabled);
    EXPECT_EQ(description->dwFlags, 0x18u);
    EXPECT_EQ(description->cCreds, 0u);
    EXPECT_EQ(record->kind, kDrelAuthTls);
    EXPECT_STREQ(record->packageName, "Microsoft Unified Security Protocol Provider");
    EXPECT_EQ(record->requestFlags, 0xC11Cu);
    EXPECT_EQ(authdata_get_timeout(record.get()), 1000u) << "a timeout of 0 means one second";
    EXPECT_NE(record->certificateStore, nullptr);
    EXPECT_EQ(authdata_cleanup(record.get(), nullptr), 1);
    EXPECT_EQ(record->credentialsHeld, 0u);
  }
  // Setup refuses a null connection. The temporary record is destroyed at the end of the full
  // expression.
  EXPECT_EQ(authdata_setup_schannel(nullptr, NewRecord().get(), 0, 4, 0, 0, nullptr, kDrelTlsRequestFlags, nullptr),
            0);
  EXPECT_EQ(authdata_get_timeout(nullptr), 1000u);
  EXPECT_EQ(authdata_get_context(nullptr), nullptr);
}

TEST_F(SdkAuthData, CleanupOfARecordNeverSetUpGivesZero) {
  Drel_SocketAuthData* record = nullptr;
  ASSERT_EQ(Drel_SocketAuthDataCreate(&record), 1);
  EXPECT_EQ(authdata_cleanup(record, nullptr), 0);
  EXPECT_EQ(Drel_SocketAuthDataDestroy(&record), 1);
  // Destroy clears the caller's pointer, so a second destroy sees null and returns 0.
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(Drel_SocketAuthDataDestroy(&record), 0);
  EXPECT_EQ(Drel_SocketAuthDataCreate(nullptr), 0);
}

// A server that asks for a client certificate: a certificate of the user's "MY" store issued
// under an authority the server names is taken; without one the handshake goes on without.
TEST_F(SdkAuthData, CertificateDemandTakesAMatchingCertificateOfMy) {
  const TestPki& pki = TestPki::Get();
  LoopbackTlsServerOptions options;
  options.clientCertificate = ClientCertificateDemand::kRequest;
  LoopbackTlsServer server(LoopbackTlsServer::Sink(), options);
  // A certificate of another authority is no match.
  const ptxtest::TlsIdentity stranger = ptxtest::IssueCertificate(
      {"Stranger", {}, {}, ptxtest::CertificateRole::kClient, false, ptxtest::KeyKind::kEcP256}, &pki.OtherCa());
  // The stranger's certificate stays installed in both rounds, so the first round checks that a
  // certificate under another authority is passed over.
  ASSERT_TRUE(plat::InstallCertificate("MY", stranger.CertificateDer(), stranger.PrivateKeyDer()));
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed);
    if (installed) {
      ASSERT_TRUE(plat::InstallCertificate("MY", pki.Client().CertificateDer(), pki.Client().PrivateKeyDer()));
    }
    SslConnection connection = Start(server);
    EXPECT_EQ(Finish(connection.get()), 1) << Drel_SSL_GetErrorMessage(connection.get());
    connection.reset();
    // One session is waited for per round, so the second round waits for two and reads the newer
    // one.
    ASSERT_TRUE(server.WaitForSessions(installed ? 2 : 1));
    EXPECT_EQ(server.Sessions().back().clientCertificateSubject, installed ? pki.Client().Subject() : "");
  }
}

// The server's last handshake flight arrives with application data behind it: the handshake
// ends and those bytes wait in the I/O buffer for the first read.
TEST_F(SdkAuthData, ApplicationDataInTheFinalFlightStaysInTheIoBuffer) {
  LoopbackTlsServerOptions options;
  options.versions = TlsVersions::kTls12Only;
  LoopbackTlsServer server(
      [](TlsSession& session) {
        if (!session.Handshake(true)) return;
        session.Write("early words");
        session.Flush();
        session.WaitForClient();
      },
      options);
  SslConnection connection = Start(server);
  ASSERT_EQ(Finish(connection.get()), 1) << Drel_SSL_GetErrorMessage(connection.get());
  const SecPkgContext_StreamSizes& sizes = connection->sizes;
  // The whole encrypted record is still unread in the buffer: its header, the 11 bytes of "early
  // words" and its trailer.
  EXPECT_EQ(Drel_BufferUnreadDataLen(connection->io), static_cast<int32_t>(sizes.cbHeader + 11 + sizes.cbTrailer));
  char text[32] = {};
  EXPECT_EQ(Drel_SSL_Read(connection.get(), text, sizeof text), 11);
  EXPECT_STREQ(text, "early words");
}

// With a timeout of 0 the handshake waits one second of platform time for a silent server.
TEST_F(SdkAuthData, TimeoutZeroAllowsOneSecondOfSilence) {
  LoopbackTlsServer server([](TlsSession& session) { session.Linger(); });
  ptxtest::FakeClock clock;
  // The fake clock drives the handshake's timer. ClockPump advances it 1 ms at a time while the
  // handshake waits.
  plat::SetClock(&clock);
  {
    SslConnection connection(Drel_SSL_CreateConnection(0, 0));
    const Drel_Addr address = sdktest::LoopbackRecord(server.port());
    Drel_Socket socket = DREL_INVALID_SOCKET;
    int next = 0;
    ASSERT_EQ(Drel_SocketConnectTimeout(&socket, &address, kTimeout, &next), 1);
    AuthRecord record = NewRecord();
    ASSERT_EQ(authdata_setup_schannel(connection.get(), record.get(), 0, 4, 0, 0, nullptr, kDrelTlsRequestFlags,
                                      nullptr),
              1);
    Drel_Buffer* io = nullptr;
    ASSERT_EQ(Drel_BufferCreate(&io), 1);
    int done = -1;
    const ULONGLONG start = GetTickCount64();
    SECURITY_STATUS status = SEC_E_OK;
    {
      ptxtest::ClockPump pump(clock, std::chrono::milliseconds(1));
      status = authdata_handshake(record.get(), socket, "localhost", io, 0, &done, nullptr);
    }
    // A timeout gives SEC_E_INTERNAL_ERROR with `done` left at 0, and the timer is stopped
    // afterwards.
    EXPECT_EQ(status, SEC_E_INTERNAL_ERROR);
    EXPECT_EQ(done, 0) << "silence is no close";
    EXPECT_GE(GetTickCount64() - start, 1000u);
    EXPECT_EQ(record->timerRunning, 0u);
    Drel_BufferDestroy(&io);
    authdata_cleanup(record.get(), nullptr);
    Drel_SocketClose(&socket);
  }
  // The inner scope destroys the connection while the fake clock is still installed, before the
  // clock is reset.
  plat::SetClock(nullptr);
}

// A server that closes during the handshake ends it at once as done, with an error.
TEST_F(SdkAuthData, PeerClosingDuringTheHandshakeEndsIt) {
  LoopbackTlsServer server([](TlsSession& session) {
    std::string hello;
    // The server reads the client's hello and returns, which closes its side mid-handshake.
    session.ReadPlainAvailable(hello);
  });
  SslConnection connection = Start(server);
  EXPECT_EQ(Finish(connection.get()), -1);
  EXPECT_EQ(connection->state, DREL_SSL_DISCONNECTED);
  EXPECT_EQ(connection->lastStatus, SEC_E_INTERNAL_ERROR);
  EXPECT_EQ(Drel_BufferUnreadDataLen(connection->io), 0);
  // rfind with position 0 checks only the prefix of the message.
  EXPECT_EQ(std::string(Drel_SSL_GetErrorMessage(connection.get())).rfind("TLS handshake failed: ", 0), 0u)
      << "the close leaves its text";
}

}  // namespace
