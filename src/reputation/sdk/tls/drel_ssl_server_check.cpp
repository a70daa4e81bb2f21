/*
 * Checks a server certificate after the TLS handshake and gives two separate results: whether its
 * chain is valid for a server, and whether it names the host. TrustAnchor supplies the chain
 * engine. With a CA certificate, that engine has only that certificate as its exclusive root.
 * Without one, the engine is null, which means the system default. CheckServer builds the chain
 * once and runs the SSL policy on it twice: first with no ignore flags and no name, for the chain;
 * then with kNameOnly and the host, so that only the name comparison can fail.
 */
#include "reputation/sdk/tls/drel_ssl_server_check.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace drel {
namespace {

constexpr DWORD kSha1Size = 20;
// Everything but the name is the chain's business.
constexpr DWORD kNameOnly = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                            SECURITY_FLAG_IGNORE_WRONG_USAGE | SECURITY_FLAG_IGNORE_REVOCATION;

// Server authentication and the two server-gated-cryptography usages.
LPSTR kServerUsages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH), const_cast<LPSTR>(szOID_SERVER_GATED_CRYPTO),
                         const_cast<LPSTR>(szOID_SGC_NETSCAPE)};

// A chain engine whose only trusted certificate is the authority; the default engine
// without one.
class TrustAnchor {
 public:
  // A null authority leaves engine_ null and failed_ false, so the default engine is used. Failing
  // to create the store, add the certificate or create the engine sets failed_.
  explicit TrustAnchor(PCCERT_CONTEXT authority) {
    if (authority == nullptr) return;
    HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (roots == nullptr) {
      failed_ = true;
      return;
    }
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = roots;
    failed_ = !CertAddCertificateContextToStore(roots, authority, CERT_STORE_ADD_ALWAYS, nullptr) ||
              !CertCreateCertificateChainEngine(&config, &engine_);
    CertCloseStore(roots, 0);
  }
  ~TrustAnchor() {
    if (engine_ != nullptr) CertFreeCertificateChainEngine(engine_);
  }
  TrustAnchor(const TrustAnchor&) = delete;
  TrustAnchor& operator=(const TrustAnchor&) = delete;

  bool failed() const { return failed_; }
  HCERTCHAINENGINE engine() const { return engine_; }

 private:
  HCERTCHAINENGINE engine_ = nullptr;
  bool failed_ = false;
};

bool SslPolicyPasses(PCCERT_CHAIN_CONTEXT chain, DWORD checks, const char16_t* name) {
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{sizeof ssl, AUTHTYPE_SERVER, checks, name};
  CERT_CHAIN_POLICY_PARA para{sizeof para, 0, &ssl};
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // Passing needs both a successful call and a zero policy error, since the call can succeed while
  // dwError reports the failure.
  return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &para, &status) && status.dwError == 0;
}

// Compares by SHA-1 thumbprint. A hash that cannot be read, or is not 20 bytes, makes the answer
// false.
bool SameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  BYTE first[kSha1Size];
  BYTE second[kSha1Size];
  DWORD firstSize = sizeof first;
  DWORD secondSize = sizeof second;
  return CertGetCertificateContextProperty(a, CERT_SHA1_HASH_PROP_ID, first, &firstSize) &&
         CertGetCertificateContextProperty(b, CERT_SHA1_HASH_PROP_ID, second, &secondSize) &&
         firstSize == kSha1Size && secondSize == kSha1Size && std::memcmp(first, second, kSha1Size) == 0;
}

}  // namespace

ServerCheck CheckServer(PCCERT_CONTEXT server, PCCERT_CONTEXT authority, const char* host) {
  ServerCheck check;
  TrustAnchor anchor(authority);
  // A null server or a failed anchor returns both results false.
  if (server == nullptr || anchor.failed()) return check;
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage = {USAGE_MATCH_TYPE_OR, {static_cast<DWORD>(std::size(kServerUsages)), kServerUsages}};
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The server context's own store is searched for intermediates. A chain that cannot be built
  // leaves both results false.
  if (!CertGetCertificateChain(anchor.engine(), server, nullptr, server->hCertStore, &para, 0, nullptr, &chain))
    return check;
  check.chainVerified = SslPolicyPasses(chain, 0, nullptr);
  if (check.chainVerified && authority != nullptr) {
    // With a CA, the last element of the first simple chain must be that very certificate, so a
    // chain ending at another root fails even after the policy passed.
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    check.chainVerified = SameCertificate(simple.rgpElement[simple.cElement - 1]->pCertContext, authority);
  }
  // A null host leaves nameMatched false. The name is converted from the ANSI code page.
  if (host != nullptr) {
    const std::u16string wide = plat::MultiByteToWide(host, CP_ACP);
    check.nameMatched = SslPolicyPasses(chain, kNameOnly, wide.c_str());
  }
  CertFreeCertificateChain(chain);
  return check;
}

}  // namespace drel
