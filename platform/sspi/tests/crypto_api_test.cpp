/*
 * Tests the CryptoAPI functions offered beside the SSPI layer against a test PKI: chain building
 * under the SSL policy, server-name matching, the "MY" and "ROOT" system stores below the machine
 * root, key import, certificate names and hashes, and random bytes. PolicyError is the shared path
 * for the chain tests. It makes an engine that trusts one root, or takes the default engine. It
 * puts the certificates a server would send into a memory store, builds the chain for server
 * authentication and returns the SSL policy's error code. Certificate contexts are made from each
 * identity's DER and released through ContextPtr.
 */
#include <ptxtest/loopback_tls_server.h>
#include <ptxtest/machine_test.h>
#include <schannel.h>
#include <sspi/cert_store.h>
#include <sys/stat.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "tls_pair.h"

namespace {

using ptxtest::CertificateRole;
using ptxtest::CertificateSpec;
using ptxtest::TestPki;
using ptxtest::TlsIdentity;
using sspitest::Bytes;

// Lets unique_ptr release a certificate context with CertFreeCertificateContext instead of delete.
struct ContextDeleter {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextDeleter>;

// Builds a fresh context from the identity's DER each time it is called, so every caller owns and
// frees its own context.
ContextPtr ContextOf(const TlsIdentity& identity) {
  const auto der = identity.CertificateDer();
  return ContextPtr(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

// A memory store holding the certificates.
HCERTSTORE StoreOf(std::initializer_list<const TlsIdentity*> identities) {
  // The store starts empty; CERT_STORE_ADD_ALWAYS adds each identity even if an equal certificate
  // is already in it.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  for (const TlsIdentity* identity : identities) {
    // The context is released at the end of each iteration while the store keeps its own entry.
    ContextPtr context = ContextOf(*identity);
    EXPECT_TRUE(CertAddCertificateContextToStore(store, context.get(), CERT_STORE_ADD_ALWAYS, nullptr));
  }
  return store;
}

// The SSL policy's outcome for a server certificate: the chain built by an engine that
// trusts only `root` (the default engine when null), with the certificates `sent`.
DWORD PolicyError(const TlsIdentity& server, const TlsIdentity* root, std::initializer_list<const TlsIdentity*> sent,
                  const char16_t* name, DWORD checks = 0) {
  HCERTCHAINENGINE engine = nullptr;
  HCERTSTORE roots = nullptr;
  // With a root, only certificates in `roots` can end a trusted chain (hExclusiveRoot). Without a
  // root, `engine` stays null and CertGetCertificateChain uses the default engine.
  if (root != nullptr) {
    roots = StoreOf({root});
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = roots;
    EXPECT_TRUE(CertCreateCertificateChainEngine(&config, &engine));
    // The root store is closed as soon as the engine exists; the passing cases show the engine
    // still trusts that root afterwards.
    CertCloseStore(roots, 0);
  }
  HCERTSTORE additional = StoreOf(sent);
  ContextPtr leaf = ContextOf(server);
  // Asks for server authentication only, so a chain for a certificate without that usage fails the
  // policy with CERT_E_WRONG_USAGE, as the client case shows.
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage = {USAGE_MATCH_TYPE_OR, {1, usages}};
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // `additional` plays the part of what a server sends beside its own certificate; the chain
  // builder may use those certificates as intermediates or as a root, but trust still comes only
  // from the engine.
  EXPECT_TRUE(CertGetCertificateChain(engine, leaf.get(), nullptr, additional, &para, 0, nullptr, &chain));
  // `checks` holds SECURITY_FLAG_IGNORE_* bits that turn single policy errors into success; a null
  // `name` leaves the server name unchecked, which the chain-only cases depend on.
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{sizeof ssl, AUTHTYPE_SERVER, checks, name};
  CERT_CHAIN_POLICY_PARA policy{sizeof policy, 0, &ssl};
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  EXPECT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status));
  CertFreeCertificateChain(chain);
  CertCloseStore(additional, 0);
  if (engine != nullptr) CertFreeCertificateChainEngine(engine);
  // Zero means the policy accepted the chain, so callers compare it against S_OK cast to DWORD.
  return status.dwError;
}

class CryptoApi : public ptxtest::MachineTest {};

// Not sending the other authority leaves the chain unbuildable (CERT_E_CHAINING). Sending it lets
// the chain be built to a root the engine does not trust (CERT_E_UNTRUSTEDROOT). Without a root
// the default engine is used, and the CA sent by the server still earns no trust.
TEST_F(CryptoApi, ServerChainsVerifyOnlyAgainstWhatTheEngineTrusts) {
  const TestPki& pki = TestPki::Get();
  const TlsIdentity client = pki.Client();
  const struct {
    const char* name;
    const TlsIdentity& server;
    const TlsIdentity* root;
    std::initializer_list<const TlsIdentity*> sent;
    DWORD checks;
    HRESULT expected;
  } cases[] = {
      {"good chain", pki.Server(), &pki.Ca(), {}, 0, S_OK},
      {"good chain, root sent too", pki.Server(), &pki.Ca(), {&pki.Ca()}, 0, S_OK},
      {"other authority", pki.ServerOfOtherCa(), &pki.Ca(), {}, 0, CERT_E_CHAINING},
      {"other authority sent", pki.ServerOfOtherCa(), &pki.Ca(), {&pki.OtherCa()}, 0, CERT_E_UNTRUSTEDROOT},
      {"other authority ignored", pki.ServerOfOtherCa(), &pki.Ca(), {}, SECURITY_FLAG_IGNORE_UNKNOWN_CA, S_OK},
      {"expired", pki.ServerExpired(), &pki.Ca(), {}, 0, CERT_E_EXPIRED},
      {"expired ignored", pki.ServerExpired(), &pki.Ca(), {}, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, S_OK},
      {"client certificate", client, &pki.Ca(), {}, 0, CERT_E_WRONG_USAGE},
      {"nothing trusted by default", pki.Server(), nullptr, {&pki.Ca()}, 0, CERT_E_UNTRUSTEDROOT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PolicyError(c.server, c.root, c.sent, nullptr, c.checks), static_cast<DWORD>(c.expected));
  }
}

// The default engine trusts the machine's "ROOT" store.
TEST_F(CryptoApi, DefaultEngineTrustsTheMachinesRootStore) {
  const TestPki& pki = TestPki::Get();
  // Before the CA is installed the chain cannot even be built, giving CERT_E_CHAINING rather than
  // an untrusted-root error.
  EXPECT_EQ(PolicyError(pki.Server(), nullptr, {}, nullptr), static_cast<DWORD>(CERT_E_CHAINING));
  ASSERT_TRUE(plat::InstallCertificate("ROOT", pki.Ca().CertificateDer()));
  // After installing into "ROOT", the same call through the default engine passes, while a server
  // of the other authority still fails to chain.
  EXPECT_EQ(PolicyError(pki.Server(), nullptr, {}, nullptr), 0u);
  EXPECT_EQ(PolicyError(pki.ServerOfOtherCa(), nullptr, {}, nullptr), static_cast<DWORD>(CERT_E_CHAINING));
}

// Each certificate is checked twice: once against the SSL policy's name rule, and once with the
// name check waived, which must always pass because every chain here ends at the trusted CA.
TEST_F(CryptoApi, ServerNamesMatchAsTheSslPolicySays) {
  const TestPki& pki = TestPki::Get();
  const TlsIdentity wildcard = ptxtest::IssueCertificate({"SolviqueServer-wild", {"*.cloud.test"}, {}}, &pki.Ca());
  const TlsIdentity nameless = ptxtest::IssueCertificate({"cn-only.test", {}, {}}, &pki.Ca());
  const TlsIdentity partial = ptxtest::IssueCertificate({"SolviqueServer-part", {"a*.cloud.test"}, {}}, &pki.Ca());
  const TlsIdentity v6 = ptxtest::IssueCertificate({"SolviqueServer-v6", {}, {"::1"}}, &pki.Ca());
  const struct {
    const TlsIdentity& certificate;
    const char16_t* name;
    bool matches;
  } cases[] = {
      {pki.Server(), u"localhost", true},
      {pki.Server(), u"LocalHost", true},
      {pki.Server(), u"127.0.0.1", true},
      {pki.Server(), u"127.0.0.2", false},
      {pki.Server(), u"SolviqueServer-loopback", false},  // a common name beside DNS names is not looked at
      {pki.ServerInCapitals(), u"cloud.test", true},
      {wildcard, u"www.cloud.test", true},
      {wildcard, u"WWW.Cloud.Test", true},
      {wildcard, u"cloud.test", false},
      {wildcard, u"a.b.cloud.test", false},
      {wildcard, u"*.cloud.test", false},
      {wildcard, u".cloud.test", false},
      {wildcard, u"a..cloud.test", false},
      {partial, u"ab.cloud.test", false},
      {nameless, u"cn-only.test", true},
      {nameless, u"CN-ONLY.test", true},
      {nameless, u"other.test", false},
      {v6, u"::1", true},
      {v6, u"0:0:0:0:0:0:0:1", true},
      {v6, u"127.0.0.1", false},
  };
  // Matching is case-insensitive. IP names match only their own address, and the two spellings of
  // "::1" count as equal. A wildcard stands for exactly one non-empty left label, and a partial
  // wildcard such as "a*" matches nothing. The common name is used only when the certificate has
  // no DNS names.
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::WideToMultiByte(c.name, CP_UTF8));
    EXPECT_EQ(PolicyError(c.certificate, &pki.Ca(), {}, c.name), c.matches ? 0u : static_cast<DWORD>(CERT_E_CN_NO_MATCH));
    EXPECT_EQ(PolicyError(c.certificate, &pki.Ca(), {}, c.name, SECURITY_FLAG_IGNORE_CERT_CN_INVALID), 0u);
  }
}

// The store "MY" lives below the machine root: what is put into it is found there with its
// key, and nowhere else.
TEST_F(CryptoApi, MyStoreKeepsCertificatesAndKeysBelowTheMachineRoot) {
  const TestPki& pki = TestPki::Get();
  // The client certificate is installed together with its private key, so the store folder should
  // gain one key file.
  ASSERT_TRUE(plat::InstallCertificate("MY", pki.Client().CertificateDer(), pki.Client().PrivateKeyDer()));
  const auto folder = root() / "platform" / "certificates" / "MY";
  std::size_t keys = 0;
  // Only files ending in ".key" are counted; each must be readable and writable by its owner alone
  // (mode 0600).
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".key") continue;
    ++keys;
    struct stat info {};
    ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(keys, 1u);

  // Found by its issuer, with its key; not found for another issuer or a server usage.
  HCERTSTORE my = CertOpenSystemStoreA(0, "my");
  ASSERT_NE(my, nullptr);
  // DER encoding of an identity's subject name, which is the issuer name of the certificates it
  // signed; i2d_X509_NAME allocates `der` itself when given a null pointer, so it is released with
  // OPENSSL_free.
  const auto issuerName = [](const TlsIdentity& identity) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(X509_get_subject_name(identity.certificate()), &der);
    Bytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
  };
  const struct {
    const TlsIdentity& issuer;
    const char* usage;
    bool found;
  } cases[] = {{pki.Ca(), szOID_PKIX_KP_CLIENT_AUTH, true},
               {pki.OtherCa(), szOID_PKIX_KP_CLIENT_AUTH, false},
               {pki.Ca(), szOID_PKIX_KP_SERVER_AUTH, false}};
  // Only the issuing CA together with client-auth usage finds the client certificate; the other
  // CA, or server-auth usage, gives no chain and CRYPT_E_NOT_FOUND.
  for (const auto& c : cases) {
    Bytes name = issuerName(c.issuer);
    CERT_NAME_BLOB issuer{static_cast<DWORD>(name.size()), name.data()};
    CERT_CHAIN_FIND_BY_ISSUER_PARA find{};
    find.cbSize = sizeof find;
    find.pszUsageIdentifier = c.usage;
    find.cIssuer = 1;
    find.rgIssuer = &issuer;
    PCCERT_CHAIN_CONTEXT chain = CertFindChainInStore(my, X509_ASN_ENCODING, 0, CERT_CHAIN_FIND_BY_ISSUER, &find, nullptr);
    ASSERT_EQ(chain != nullptr, c.found);
    if (chain == nullptr) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
      continue;
    }
    // The first element of the first simple chain is the end certificate the search matched.
    PCCERT_CONTEXT found = chain->rgpChain[0]->rgpElement[0]->pCertContext;
    EXPECT_EQ(Bytes(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded), pki.Client().CertificateDer());
    SCHANNEL_CRED description = sspitest::Description(0, &found);
    CredHandle credential{};
    EXPECT_EQ(AcquireCredentialsHandleA(nullptr, UNISP_NAME_A, SECPKG_CRED_OUTBOUND, nullptr, &description, nullptr,
                                        nullptr, &credential, nullptr),
              SEC_E_OK)
        << "the certificate comes with its key";
    FreeCredentialsHandle(&credential);
    // Passing the previous chain continues the search after it, and the call releases that chain;
    // a second result would mean the store holds the certificate twice.
    EXPECT_EQ(CertFindChainInStore(my, X509_ASN_ENCODING, 0, CERT_CHAIN_FIND_BY_ISSUER, &find, chain), nullptr)
        << "one certificate, one chain";
  }
  CertCloseStore(my, 0);

  // A different machine root has its own empty "MY" store, so even a search with no issuer or
  // usage restriction finds nothing.
  ptxtest::ScopedMachineRoot other;
  HCERTSTORE empty = CertOpenSystemStoreA(0, "MY");
  CERT_CHAIN_FIND_BY_ISSUER_PARA any{};
  any.cbSize = sizeof any;
  EXPECT_EQ(CertFindChainInStore(empty, X509_ASN_ENCODING, 0, CERT_CHAIN_FIND_BY_ISSUER, &any, nullptr), nullptr);
  CertCloseStore(empty, 0);
}

// An imported key given to a certificate as its key context signs the client's side of a
// handshake that demands a certificate.
TEST_F(CryptoApi, ImportedKeyBecomesTheCertificatesKey) {
  const TlsIdentity& client = TestPki::Get().Client();
  const Bytes blob = client.RsaPrivateKeyBlob();
  // Two corrupted copies of the key blob: one has a single bit flipped inside the key material,
  // the other has its blob type changed to a public-key blob.
  Bytes damaged = blob;
  damaged[20 + 256 + 3] ^= 1;  // a prime
  Bytes wrongType = blob;
  wrongType[0] = PUBLICKEYBLOB;
  HCRYPTPROV provider = 0;
  ASSERT_TRUE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  HCRYPTKEY key = 0;
  EXPECT_FALSE(CryptImportKey(provider, damaged.data(), static_cast<DWORD>(damaged.size()), 0, 0, &key));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_DATA));
  EXPECT_FALSE(CryptImportKey(provider, wrongType.data(), static_cast<DWORD>(wrongType.size()), 0, 0, &key));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_TYPE));
  // A blob cut short by one byte must also be refused before the intact blob is imported.
  EXPECT_FALSE(CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size() - 1), 0, 0, &key));
  ASSERT_TRUE(CryptImportKey(provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key));

  ContextPtr certificate = ContextOf(client);
  // The certificate's key is the provider holding the imported key, used for signing; the key
  // handle can then be destroyed while the provider keeps the key.
  CERT_KEY_CONTEXT keyContext{sizeof keyContext, provider, AT_SIGNATURE};
  ASSERT_TRUE(CertSetCertificateContextProperty(certificate.get(), CERT_KEY_CONTEXT_PROP_ID, 0, &keyContext));
  CryptDestroyKey(key);

  ptxtest::LoopbackTlsServerOptions options;
  options.clientCertificate = ptxtest::ClientCertificateDemand::kRequire;
  // A TLS server whose handshake fails unless the client presents a certificate; the no-op lambda
  // sends nothing over any session.
  ptxtest::LoopbackTlsServer context([](ptxtest::TlsSession&) {}, options);
  sspitest::MemoryServer server(context.context());
  // Description takes a pointer to a certificate-context pointer, so the context is first copied
  // into a local.
  PCCERT_CONTEXT offered = certificate.get();
  sspitest::Client tlsClient(sspitest::Description(0, &offered));
  ASSERT_EQ(tlsClient.acquired(), SEC_E_OK);
  ASSERT_EQ(tlsClient.Handshake(server), SEC_E_OK);
  // The server saw exactly the client certificate, so the imported key produced the signature it
  // accepted.
  EXPECT_EQ(X509_cmp(SSL_get0_peer_certificate(server.ssl()), client.certificate()), 0);
}

TEST_F(CryptoApi, NamesAndThumbprintsOfACertificate) {
  ContextPtr server = ContextOf(TestPki::Get().Server());
  char name[512];
  // The return value counts the terminating null: the server's 23-character common name gives 24.
  EXPECT_EQ(CertGetNameStringA(server.get(), CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name,
                               sizeof name),
            24u);
  EXPECT_STREQ(name, "SolviqueServer-loopback");
  // A 9-character buffer keeps the first 8 characters plus the terminator, and the call returns 9,
  // the count it wrote.
  EXPECT_EQ(CertGetNameStringA(server.get(), CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name, 9),
            9u);
  EXPECT_STREQ(name, "Solvique");
  // CERT_NAME_ISSUER_FLAG reads the issuer's common name instead: 16 characters plus the
  // terminator give 17.
  EXPECT_EQ(CertGetNameStringA(server.get(), CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG,
                               const_cast<char*>(szOID_COMMON_NAME), name, sizeof name),
            17u);
  EXPECT_STREQ(name, "Solvique Test CA");
  // An attribute the subject does not have yields an empty string, counted as 1 for its
  // terminator.
  EXPECT_EQ(CertGetNameStringA(server.get(), CERT_NAME_ATTR_TYPE, 0, const_cast<char*>("2.5.4.11"), name, sizeof name),
            1u);
  EXPECT_STREQ(name, "");

  BYTE digest[20];
  DWORD size = sizeof digest;
  ASSERT_TRUE(CertGetCertificateContextProperty(server.get(), CERT_SHA1_HASH_PROP_ID, digest, &size));
  EXPECT_EQ(Bytes(digest, digest + size), TestPki::Get().Server().Sha1());
  // A 4-byte buffer is too small for the 20-byte SHA-1 hash; the call fails with ERROR_MORE_DATA
  // and sets `size` to the length needed.
  size = 4;
  EXPECT_FALSE(CertGetCertificateContextProperty(server.get(), CERT_SHA1_HASH_PROP_ID, digest, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(size, 20u);

  // A few bytes that do not form a certificate; decoding stops with CRYPT_E_ASN1_BADTAG.
  const BYTE garbage[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, garbage, sizeof garbage), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
}

// Random bytes come from a verify-only provider, silent or not, for any length; a handle
// that was released, or never was a provider, gets none.
TEST_F(CryptoApi, RandomBytesComeOnlyFromALiveProvider) {
  enum class Handle { kLive, kReleased, kNeverAProvider };
  const struct {
    const char* name;
    DWORD flags;
    Handle handle;
    DWORD length;
    BOOL result;
  } cases[] = {
      {"verify-only context", CRYPT_VERIFYCONTEXT, Handle::kLive, 32, TRUE},
      {"silent context, 65,536 bytes", CRYPT_VERIFYCONTEXT | CRYPT_SILENT, Handle::kLive, 65536, TRUE},
      {"silent context, no bytes", CRYPT_VERIFYCONTEXT | CRYPT_SILENT, Handle::kLive, 0, TRUE},
      {"released handle", CRYPT_VERIFYCONTEXT | CRYPT_SILENT, Handle::kReleased, 16, FALSE},
      {"no provider's handle", CRYPT_VERIFYCONTEXT, Handle::kNeverAProvider, 16, FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, c.flags));
    if (c.handle == Handle::kReleased) {
      ASSERT_TRUE(CryptReleaseContext(provider, 0));
    }
    // A handle that was never returned by CryptAcquireContextA, made by shifting a live one.
    const HCRYPTPROV used = c.handle == Handle::kNeverAProvider ? provider + 8 : provider;
    // Two draws into buffers that start alike: they must both be filled, and differ.
    Bytes untouched(c.length + 1, 0);
    untouched.back() = 0x5A;
    Bytes first = untouched, second = untouched;
    SetLastError(0);
    EXPECT_EQ(CryptGenRandom(used, c.length, first.data()), c.result);
    EXPECT_EQ(CryptGenRandom(used, c.length, second.data()), c.result);
    EXPECT_EQ(first.back(), 0x5A) << "nothing past the length";
    if (c.result) {
      // Two equal random draws of 16 bytes or more would point to a fault, while a zero-length
      // draw always leaves both buffers equal, so inequality is checked only from 16 bytes up.
      if (c.length >= 16) {
        EXPECT_NE(first, second);
      }
    } else {
      // A failed draw must report ERROR_INVALID_PARAMETER and leave the buffer as it was.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      EXPECT_EQ(first, untouched);
    }
    // Releasing an already released handle must fail; every other handle is released here exactly
    // once.
    if (c.handle == Handle::kReleased) {
      EXPECT_FALSE(CryptReleaseContext(provider, 0)) << "a second release";
    } else {
      EXPECT_TRUE(CryptReleaseContext(provider, 0));
    }
  }
  HCRYPTPROV provider = 0;
  // CRYPT_SILENT without CRYPT_VERIFYCONTEXT is refused with NTE_BAD_FLAGS.
  EXPECT_FALSE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_SILENT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_FLAGS));
  EXPECT_FALSE(CryptGenRandom(0, 4, nullptr));
}

}  // namespace
