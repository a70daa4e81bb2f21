/*
 * Drives the Schannel client through SSPI against an OpenSSL server kept in memory. It covers
 * version choice, partial and extra input during the handshake, client-certificate requests,
 * encryption and decryption, and close, renegotiation and key-update messages. It also covers
 * shutdown tokens, algorithm lists and refused credentials. Handshake bundles a server context,
 * the memory server, a client, and the token and second buffer that each client Step fills for the
 * next one. Tests step it by hand, feeding the server's Output back to the client. Record cuts one
 * TLS record out of a byte stream so a flight can be handed over in exact pieces.
 */
#include <ptxtest/loopback_tls_server.h>
#include <ptxtest/machine_test.h>
#include <schannel.h>
#include <sspi/cert_store.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "tls_pair.h"

namespace {

using ptxtest::ClientCertificateDemand;
using ptxtest::LoopbackTlsServer;
using ptxtest::LoopbackTlsServerOptions;
using ptxtest::TestPki;
using ptxtest::TlsVersions;
using sspitest::Bytes;
using sspitest::Client;
using sspitest::Description;
using sspitest::MemoryServer;

// Server options that differ from the defaults only in the TLS versions allowed.
LoopbackTlsServerOptions Versions(TlsVersions versions) {
  LoopbackTlsServerOptions options;
  options.versions = versions;
  return options;
}

// A server context of these options (the listening socket is not used).
struct ServerContext {
  // The no-op session handler means no data is ever served over the socket; only the SSL_CTX is
  // used.
  explicit ServerContext(LoopbackTlsServerOptions options = {})
      : server([](ptxtest::TlsSession&) {}, std::move(options)) {}
  SSL_CTX* get() const { return server.context(); }
  LoopbackTlsServer server;
};

// A server in memory of these options, a client and what the client's handshake steps
// hand out.
struct Handshake {
  // Members are set up in declaration order, so `context` exists before `server` is built from its
  // SSL_CTX; moving `server` above `context` would pass an unset context.
  explicit Handshake(LoopbackTlsServerOptions options) : context(std::move(options)) {}
  ServerContext context;
  MemoryServer server{context.get()};
  Client client;
  // `token` and `second` hold what the last client Step produced: its output token and the
  // SECBUFFER_MISSING, EXTRA or EMPTY report on its input.
  Bytes token;
  SecBuffer second{};
};

Bytes Record(const Bytes& bytes, std::size_t offset = 0) {
  // A TLS record is a 5-byte header whose last two bytes are the big-endian body length; header
  // bytes 0x00 0x31 give 5 + 49 = 54. The header and the whole body must lie within `bytes`.
  const std::size_t length = 5 + (static_cast<std::size_t>(bytes[offset + 3]) << 8 | bytes[offset + 4]);
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

TEST(Schannel, EveryProtocolMaskNegotiatesTls12OrLater) {
  const struct {
    DWORD protocols;
    TlsVersions server;
    int expected;
  } cases[] = {
      {0, TlsVersions::kModern, TLS1_3_VERSION},
      {SP_PROT_SSL2_CLIENT, TlsVersions::kModern, TLS1_3_VERSION},
      {SP_PROT_SSL3_CLIENT, TlsVersions::kTls12Only, TLS1_2_VERSION},
      {SP_PROT_TLS1_CLIENT, TlsVersions::kTls12Only, TLS1_2_VERSION},
      {SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_CLIENT, TlsVersions::kModern, TLS1_3_VERSION},
  };
  // Old protocol bits in the mask, or none at all, never limit the client to them: it still gets
  // TLS 1.3 from a modern server and TLS 1.2 from a 1.2-only one, and sends "localhost" as the
  // server name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocols);
    ServerContext context(Versions(c.server));
    MemoryServer server(context.get());
    Client client(Description(c.protocols));
    ASSERT_EQ(client.acquired(), SEC_E_OK);
    ASSERT_EQ(client.Handshake(server), SEC_E_OK);
    EXPECT_EQ(SSL_version(server.ssl()), c.expected);
    EXPECT_STREQ(SSL_get_servername(server.ssl(), TLSEXT_NAMETYPE_host_name), "localhost");
  }
}

TEST(Schannel, TlsTenOnlyServerFailsTheHandshake) {
  ServerContext context(Versions(TlsVersions::kTls10Only));
  MemoryServer server(context.get());
  Client client;
  // No shared version, so the client fails with SEC_E_UNSUPPORTED_FUNCTION and the server never
  // completes its side.
  EXPECT_EQ(client.Handshake(server), SEC_E_UNSUPPORTED_FUNCTION);
  EXPECT_FALSE(server.Take({}));
}

// The server's first flight handed over in pieces: less than a record is not taken at all,
// bytes behind whole records come back as extra.
TEST(Schannel, HandshakeTakesWholeRecordsOnly) {
  Handshake handshake(Versions(TlsVersions::kTls12Only));
  // Binds the five members in declaration order; the names are only local aliases.
  auto& [context, server, client, token, second] = handshake;
  ASSERT_EQ(client.Step({}, token, second), SEC_I_CONTINUE_NEEDED);
  server.Take(token);
  const Bytes flight = server.Output();
  const Bytes first = Record(flight);
  ASSERT_GT(flight.size(), first.size() + 10) << "the flight has more than one record";

  // Three bytes do not even hold the 5-byte header; the missing count is 5 - 3 = 2.
  ASSERT_EQ(client.Step(Bytes(flight.begin(), flight.begin() + 3), token, second), SEC_E_INCOMPLETE_MESSAGE);
  EXPECT_EQ(second.BufferType, static_cast<ULONG>(SECBUFFER_MISSING));
  EXPECT_EQ(second.cbBuffer, 2u);
  // The first record short by its last byte reports exactly 1 byte missing.
  ASSERT_EQ(client.Step(Bytes(first.begin(), first.end() - 1), token, second), SEC_E_INCOMPLETE_MESSAGE);
  EXPECT_EQ(second.cbBuffer, 1u);

  // The first whole record plus the first 10 bytes of the next: the record is taken, no token is
  // due yet, and the 10 trailing bytes come back as SECBUFFER_EXTRA.
  Bytes partial(flight.begin(), flight.begin() + static_cast<std::ptrdiff_t>(first.size() + 10));
  ASSERT_EQ(client.Step(partial, token, second), SEC_I_CONTINUE_NEEDED);
  EXPECT_TRUE(token.empty());
  ASSERT_EQ(second.BufferType, static_cast<ULONG>(SECBUFFER_EXTRA));
  EXPECT_EQ(second.cbBuffer, 10u);

  // The caller resends from the first unconsumed byte, which completes the server's flight and
  // lets the client answer.
  const Bytes rest(flight.begin() + static_cast<std::ptrdiff_t>(first.size()), flight.end());
  ASSERT_EQ(client.Step(rest, token, second), SEC_I_CONTINUE_NEEDED);
  EXPECT_EQ(second.BufferType, static_cast<ULONG>(SECBUFFER_EMPTY));
  EXPECT_FALSE(token.empty()) << "the client's key exchange and finished messages";
}

// The last server flight of a TLS 1.2 handshake arrives with application data behind it.
TEST(Schannel, ApplicationDataBehindTheFinalFlightIsExtra) {
  Handshake handshake(Versions(TlsVersions::kTls12Only));
  auto& [context, server, client, token, second] = handshake;
  ASSERT_EQ(client.Step({}, token, second), SEC_I_CONTINUE_NEEDED);
  server.Take(token);
  ASSERT_EQ(client.Step(server.Output(), token, second), SEC_I_CONTINUE_NEEDED);
  ASSERT_TRUE(server.Take(token));
  Bytes finalFlight = server.Output();
  server.Write("first words");
  const Bytes data = server.Output();

  // Handshake and application data arrive in one input; the step finishes and reports the data's
  // exact length as extra, for Decrypt to take next.
  ASSERT_EQ(client.Step(sspitest::Concat(finalFlight, data), token, second), SEC_E_OK);
  ASSERT_EQ(second.BufferType, static_cast<ULONG>(SECBUFFER_EXTRA));
  ASSERT_EQ(second.cbBuffer, data.size());
  Bytes extra = data;
  std::string plain;
  ULONG more = 0;
  EXPECT_EQ(client.Decrypt(extra, plain, more), SEC_E_OK);
  EXPECT_EQ(plain, "first words");
  EXPECT_EQ(more, 0u);
}

// Runs the client's handshake with a server that demands a certificate until the package asks
// for credentials; `flight` is the server's flight that made it ask.
void AskForCredentials(Client& client, MemoryServer& server, Bytes& token, SecBuffer& second, Bytes& flight) {
  // Three steps: the client hello, then the server's flight containing the certificate request,
  // which the package answers with SEC_I_INCOMPLETE_CREDENTIALS. ASSERTs here only leave this
  // helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(client.Step({}, token, second), SEC_I_CONTINUE_NEEDED);
  server.Take(token);
  flight = server.Output();
  ASSERT_EQ(client.Step(flight, token, second), SEC_I_INCOMPLETE_CREDENTIALS);
}

TEST(Schannel, CertificateDemandAsksForCredentialsOnce) {
  for (const bool offerCertificate : {false, true}) {
    SCOPED_TRACE(offerCertificate);
    LoopbackTlsServerOptions options;
    options.clientCertificate = ClientCertificateDemand::kRequest;
    Handshake handshake(options);
    auto& [context, server, client, token, second] = handshake;
    Bytes flight;
    ASSERT_NO_FATAL_FAILURE(AskForCredentials(client, server, token, second, flight));

    SecPkgContext_IssuerListInfoEx issuers{};
    // The issuer list offered by the server is the test CA's subject name alone, in DER, and its
    // buffer is released with FreeContextBuffer.
    ASSERT_EQ(QueryContextAttributesA(client.context(), SECPKG_ATTR_ISSUER_LIST_EX, &issuers), SEC_E_OK);
    ASSERT_EQ(issuers.cIssuers, 1u);
    const X509_NAME* ca = X509_get_subject_name(TestPki::Get().Ca().certificate());
    const unsigned char* cursor = issuers.aIssuers[0].pbData;
    X509_NAME* named = d2i_X509_NAME(nullptr, &cursor, issuers.aIssuers[0].cbData);
    EXPECT_EQ(X509_NAME_cmp(named, ca), 0);
    X509_NAME_free(named);
    FreeContextBuffer(issuers.aIssuers);

    // The client certificate with its key, in a context as the "MY" store would give it.
    ptxtest::ScopedMachineRoot root;
    const auto der = TestPki::Get().Client().CertificateDer();
    const auto key = TestPki::Get().Client().PrivateKeyDer();
    ASSERT_TRUE(plat::InstallCertificate("MY", der, key));
    HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
    CERT_CHAIN_FIND_BY_ISSUER_PARA find{};
    find.cbSize = sizeof find;
    PCCERT_CHAIN_CONTEXT chain = CertFindChainInStore(my, X509_ASN_ENCODING, 0, CERT_CHAIN_FIND_BY_ISSUER, &find, nullptr);
    ASSERT_NE(chain, nullptr);
    PCCERT_CONTEXT mine = chain->rgpChain[0]->rgpElement[0]->pCertContext;
    SCHANNEL_CRED description = Description(0, &mine);
    CredHandle withCertificate{};
    ASSERT_EQ(AcquireCredentialsHandleA(nullptr, UNISP_NAME_A, SECPKG_CRED_OUTBOUND, nullptr, &description, nullptr,
                                        nullptr, &withCertificate, nullptr),
              SEC_E_OK);
    CertFreeCertificateChain(chain);
    CertCloseStore(my, 0);

    // Called again with the same input: no second question.
    SECURITY_STATUS status =
        client.Step(flight, token, second, "localhost", offerCertificate ? &withCertificate : nullptr);
    // The credential handle is freed right after the step that received it; the remaining rounds
    // run without it.
    FreeCredentialsHandle(&withCertificate);
    // At most five more rounds, so a handshake that never finishes fails the assertion below
    // instead of looping.
    for (int round = 0; status == SEC_I_CONTINUE_NEEDED && round < 5; ++round) {
      server.Take(token);
      status = client.Step(server.Output(), token, second);
    }
    ASSERT_EQ(status, SEC_E_OK);
    // True once the server has finished its side; it then reports the certificate it received, or
    // none.
    ASSERT_TRUE(server.Take(token));
    X509* sent = SSL_get0_peer_certificate(server.ssl());
    if (offerCertificate) {
      ASSERT_NE(sent, nullptr);
      EXPECT_EQ(X509_cmp(sent, TestPki::Get().Client().certificate()), 0);
    } else {
      EXPECT_EQ(sent, nullptr);
    }
  }
}

TEST(Schannel, TlsThirteenServerWantingACertificateIsReportedOnDecrypt) {
  LoopbackTlsServerOptions options = Versions(TlsVersions::kTls13Only);
  options.clientCertificate = ClientCertificateDemand::kRequire;
  Handshake handshake(options);
  auto& [context, server, client, token, second] = handshake;
  Bytes flight;
  ASSERT_NO_FATAL_FAILURE(AskForCredentials(client, server, token, second, flight));
  // Without a certificate the client's part ends; the server then refuses it with an alert.
  ASSERT_EQ(client.Step(flight, token, second), SEC_E_OK);
  EXPECT_FALSE(server.Take(token));
  Bytes alert = server.Output();
  ASSERT_FALSE(alert.empty());
  std::string plain;
  ULONG more = 0;
  // The server's refusal arrives after the handshake, so it surfaces only when the client decrypts
  // the alert.
  EXPECT_EQ(client.Decrypt(alert, plain, more), SEC_E_INCOMPLETE_CREDENTIALS);
}

TEST(Schannel, MessagesRoundTripWithHeaderDataTrailerAndExtra) {
  for (const TlsVersions versions : {TlsVersions::kTls12Only, TlsVersions::kTls13Only}) {
    ServerContext context(Versions(versions));
    MemoryServer server(context.get());
    Client client;
    Bytes extra;
    ASSERT_EQ(client.Handshake(server, &extra), SEC_E_OK);
    // Post-handshake messages, such as TLS 1.3 session tickets, must be taken before application
    // data is read.
    ASSERT_TRUE(client.TakePostHandshake(sspitest::Concat(extra, server.Output())));

    Bytes record;
    ASSERT_EQ(client.Encrypt("ping", record), SEC_E_OK);
    EXPECT_EQ(server.Read(record), "ping");
    Bytes tooLong;
    // One byte more than the 16384-byte maximum plaintext of a TLS record is refused rather than
    // split.
    EXPECT_EQ(client.Encrypt(std::string(16385, 'x'), tooLong), SEC_E_INVALID_PARAMETER);

    server.Write("one");
    server.Write("two");
    Bytes both = server.Output();
    std::string plain;
    ULONG more = 0;
    ULONG missing = 0;
    // Four bytes are one short of a record header, so 1 byte is reported missing.
    Bytes cut(both.begin(), both.begin() + 4);
    EXPECT_EQ(client.Decrypt(cut, plain, more, &missing), SEC_E_INCOMPLETE_MESSAGE);
    EXPECT_EQ(missing, 1u);
    ASSERT_EQ(client.Decrypt(both, plain, more), SEC_E_OK);
    EXPECT_EQ(plain, "one");
    ASSERT_GT(more, 0u);
    // `more` counts the unread bytes at the end of the input, which hold the second record.
    Bytes rest(both.end() - more, both.end());
    ASSERT_EQ(client.Decrypt(rest, plain, more), SEC_E_OK);
    EXPECT_EQ(plain, "two");
    EXPECT_EQ(more, 0u);
  }
}

TEST(Schannel, DecryptReportsCloseRenegotiationAndPostHandshakeMessages) {
  const struct {
    const char* name;
    TlsVersions versions;
    // A captureless lambda converts to this plain function pointer, as each case below uses.
    void (*serverAct)(MemoryServer&);
    SECURITY_STATUS expected;
  } cases[] = {
      {"close", TlsVersions::kModern, [](MemoryServer& s) { SSL_shutdown(s.ssl()); }, SEC_I_CONTEXT_EXPIRED},
      {"close 1.2", TlsVersions::kTls12Only, [](MemoryServer& s) { SSL_shutdown(s.ssl()); }, SEC_I_CONTEXT_EXPIRED},
      {"renegotiate", TlsVersions::kTls12Only,
       [](MemoryServer& s) {
         SSL_renegotiate(s.ssl());
         SSL_do_handshake(s.ssl());
       },
       SEC_I_RENEGOTIATE},
      {"key update", TlsVersions::kTls13Only,
       [](MemoryServer& s) {
         SSL_key_update(s.ssl(), SSL_KEY_UPDATE_NOT_REQUESTED);
         SSL_do_handshake(s.ssl());
       },
       SEC_E_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerContext context(Versions(c.versions));
    MemoryServer server(context.get());
    Client client;
    Bytes extra;
    ASSERT_EQ(client.Handshake(server, &extra), SEC_E_OK);
    ASSERT_TRUE(client.TakePostHandshake(sspitest::Concat(extra, server.Output())))
        << "session tickets give no data";
    c.serverAct(server);
    Bytes bytes = server.Output();
    ASSERT_FALSE(bytes.empty());
    std::string plain;
    ULONG more = 0;
    // Close notify gives SEC_I_CONTEXT_EXPIRED and a TLS 1.2 renegotiation request gives
    // SEC_I_RENEGOTIATE; a TLS 1.3 key update is taken silently with SEC_E_OK. None of them yields
    // plaintext.
    EXPECT_EQ(client.Decrypt(bytes, plain, more), c.expected);
    EXPECT_TRUE(plain.empty());
  }
}

TEST(Schannel, ShutdownTokenIsACloseNotification) {
  ServerContext context;
  MemoryServer server(context.get());
  Client client;
  ASSERT_EQ(client.Handshake(server), SEC_E_OK);
  DWORD request = SCHANNEL_SHUTDOWN;
  // The control token is the SCHANNEL_SHUTDOWN request itself, a DWORD in a token buffer.
  SecBuffer control{sizeof request, SECBUFFER_TOKEN, &request};
  SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
  ASSERT_EQ(ApplyControlToken(client.context(), &controlDesc), SEC_E_OK);
  Bytes token;
  SecBuffer second{};
  // After the control token, a step with no input produces the close notification for the peer and
  // succeeds.
  ASSERT_EQ(client.Step({}, token, second), SEC_E_OK);
  bool closed = false;
  server.Read(token, &closed);
  EXPECT_TRUE(closed);
}

TEST(Schannel, AlgorithmListOutsideThePolicyIsAMismatch) {
  const struct {
    ALG_ID algorithm;
    SECURITY_STATUS expected;
  } cases[] = {{CALG_MD5, SEC_I_CONTINUE_NEEDED}, {CALG_SHA1, SEC_I_CONTINUE_NEEDED}, {0x7777, SEC_E_ALGORITHM_MISMATCH}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithm);
    ALG_ID algorithms[] = {c.algorithm};
    SCHANNEL_CRED description = Description();
    description.cSupportedAlgs = 1;
    description.palgSupportedAlgs = algorithms;
    Client client(description);
    Bytes token;
    SecBuffer second{};
    EXPECT_EQ(client.Step({}, token, second), c.expected);
  }
}

// Under a FIPS policy MD5 is not allowed: an MD5-only list is refused.
TEST(SchannelDeathTest, Md5OnlyListIsAMismatchUnderFipsPolicy) {
  // The "threadsafe" style runs the statement in a fresh process, so enabling FIPS properties
  // there never affects the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        EVP_default_properties_enable_fips(nullptr, 1);
        ALG_ID algorithms[] = {CALG_MD5};
        SCHANNEL_CRED description = Description();
        description.cSupportedAlgs = 1;
        description.palgSupportedAlgs = algorithms;
        Client client(description);
        Bytes token;
        SecBuffer second{};
        std::exit(client.Step({}, token, second) == SEC_E_ALGORITHM_MISMATCH ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Each row changes one thing from the "good" row; package names match case-insensitively.
TEST(Schannel, CredentialsThePackageDoesNotTakeAreRefused) {
  PCCERT_CONTEXT keyless = nullptr;
  {
    const auto der = TestPki::Get().Client().CertificateDer();
    // A context built from DER alone carries no private key, so offering it yields
    // SEC_E_NO_CREDENTIALS.
    keyless = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  }
  const struct {
    const char* name;
    const char* package;
    ULONG use;
    DWORD version;
    DWORD flags;
    PCCERT_CONTEXT* certificate;
    SECURITY_STATUS expected;
  } cases[] = {
      {"good", UNISP_NAME_A, SECPKG_CRED_OUTBOUND, SCHANNEL_CRED_VERSION, 0x18, nullptr, SEC_E_OK},
      {"package in other case", "microsoft unified security protocol provider", SECPKG_CRED_OUTBOUND,
       SCHANNEL_CRED_VERSION, 0x18, nullptr, SEC_E_OK},
      {"other package", "WDigest", SECPKG_CRED_OUTBOUND, SCHANNEL_CRED_VERSION, 0x18, nullptr, SEC_E_SECPKG_NOT_FOUND},
      {"inbound", UNISP_NAME_A, SECPKG_CRED_INBOUND, SCHANNEL_CRED_VERSION, 0x18, nullptr, SEC_E_NOT_OWNER},
      {"version", UNISP_NAME_A, SECPKG_CRED_OUTBOUND, 3, 0x18, nullptr, SEC_E_UNKNOWN_CREDENTIALS},
      {"automatic validation", UNISP_NAME_A, SECPKG_CRED_OUTBOUND, SCHANNEL_CRED_VERSION, SCH_CRED_NO_DEFAULT_CREDS,
       nullptr, SEC_E_UNSUPPORTED_FUNCTION},
      {"certificate without key", UNISP_NAME_A, SECPKG_CRED_OUTBOUND, SCHANNEL_CRED_VERSION, 0x18, &keyless,
       SEC_E_NO_CREDENTIALS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCHANNEL_CRED description = Description(0, c.certificate);
    description.dwVersion = c.version;
    description.dwFlags = c.flags;
    CredHandle credential{};
    EXPECT_EQ(AcquireCredentialsHandleA(nullptr, c.package, c.use, nullptr, &description, nullptr, nullptr,
                                        &credential, nullptr),
              c.expected);
    if (c.expected == SEC_E_OK) {
      EXPECT_EQ(FreeCredentialsHandle(&credential), SEC_E_OK);
      // A handle that has been freed must be refused if freed again.
      EXPECT_EQ(FreeCredentialsHandle(&credential), SEC_E_INVALID_HANDLE) << "a freed handle is stale";
    }
  }
  CertFreeCertificateContext(keyless);
  // A handle built by hand, never returned by the package, must be refused by both query and
  // delete.
  CtxtHandle forged{12345, 0x43545854};
  SecPkgContext_StreamSizes sizes{};
  EXPECT_EQ(QueryContextAttributesA(&forged, SECPKG_ATTR_STREAM_SIZES, &sizes), SEC_E_INVALID_HANDLE);
  EXPECT_EQ(DeleteSecurityContext(&forged), SEC_E_INVALID_HANDLE);
}

}  // namespace
