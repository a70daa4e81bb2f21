/*
 * Sets up outbound TLS credentials for a record and can later replace them with credentials that
 * carry a client certificate matching the server's issuers. authdata_setup_schannel runs the
 * common set-up without hooks, opens the current user's "MY" store, fills the SCHANNEL_CRED held
 * in packageData, and acquires credentials from it. authdata_refresh_schannel_credentials needs
 * the context that the handshake created, because it reads the issuer list from that context, and
 * it needs the store opened by the set-up. It points the description at each found certificate in
 * turn, then restores the configured array.
 */
#include <windows.h>

#include "reputation/sdk/proxy/drel_authdata.h"
#include "reputation/sdk/proxy/drel_authdata_record.h"
#include "reputation/sdk/tls/drel_ssl.h"

namespace {

// The package's client protocol bits of the connection's protocol mask (1 SSL 2.0, 2 SSL 3.0,
// 4 TLS 1.0).
DWORD ClientProtocols(uint32_t protocols) {
  // Bits other than 1, 2 and 4 are ignored; for example, protocols 6 gives SP_PROT_SSL3_CLIENT |
  // SP_PROT_TLS1_CLIENT.
  DWORD bits = 0;
  if ((protocols & 1) != 0) bits |= SP_PROT_SSL2_CLIENT;
  if ((protocols & 2) != 0) bits |= SP_PROT_SSL3_CLIENT;
  if ((protocols & 4) != 0) bits |= SP_PROT_TLS1_CLIENT;
  return bits;
}

// The credentials take whatever certificate array the description points to at the moment of the
// call. The result goes into the given handle, so a refresh can try new credentials while keeping
// the current ones.
SECURITY_STATUS Acquire(Drel_SocketAuthData& record, CredHandle& credentials) {
  return AcquireCredentialsHandleA(nullptr, record.packageName, record.credentialUse, nullptr, record.packageData,
                                   nullptr, nullptr, &credentials, nullptr);
}

// Releases what the client-certificate choice was given and found.
class CertificateSearch {
 public:
  explicit CertificateSearch(Drel_SocketAuthData& record) : record_(record) {}
  // Releases the last chain the search found and the issuer list that the package allocated.
  ~CertificateSearch() {
    if (chain_ != nullptr) CertFreeCertificateChain(chain_);
    if (issuers_.aIssuers != nullptr) FreeContextBuffer(issuers_.aIssuers);
  }
  CertificateSearch(const CertificateSearch&) = delete;
  CertificateSearch& operator=(const CertificateSearch&) = delete;

  bool Start() {
    // Reads the issuer list from the record's current context, so this works only after the
    // handshake has made one.
    if (QueryContextAttributesA(&record_.context, SECPKG_ATTR_ISSUER_LIST_EX, &issuers_) != SEC_E_OK) return false;
    para_.cbSize = sizeof para_;
    para_.pszUsageIdentifier = szOID_PKIX_KP_CLIENT_AUTH;
    para_.cIssuer = issuers_.cIssuers;
    para_.rgIssuer = issuers_.aIssuers;
    return true;
  }
  // The next certificate whose chain names one of the issuers; null at the end.
  PCCERT_CONTEXT Next() {
    // Passing the previous chain continues the enumeration after it; the certificate returned is
    // the end element of the first simple chain.
    chain_ = CertFindChainInStore(record_.certificateStore, X509_ASN_ENCODING, 0, CERT_CHAIN_FIND_BY_ISSUER, &para_,
                                  chain_);
    return chain_ == nullptr ? nullptr : chain_->rgpChain[0]->rgpElement[0]->pCertContext;
  }

 private:
  Drel_SocketAuthData& record_;
  SecPkgContext_IssuerListInfoEx issuers_{};
  CERT_CHAIN_FIND_BY_ISSUER_PARA para_{};
  PCCERT_CHAIN_CONTEXT chain_ = nullptr;
};

}  // namespace

extern "C" {

int authdata_schannel_set_cert(SCHANNEL_CRED* description, PCCERT_CONTEXT* certificates) noexcept {
  if (description == nullptr) return 0;
  description->paCred = certificates;
  description->cCreds = certificates != nullptr ? 1 : 0;
  return 1;
}

int authdata_setup_schannel(Drel_SSL* connection, Drel_SocketAuthData* record, uint32_t timeout_ms,
                            uint32_t protocols, uint32_t ciphers, uint32_t algorithm_count, ALG_ID* algorithms,
                            uint32_t request_flags, PCCERT_CONTEXT* client_certificate) noexcept {
  (void)ciphers;  // the credentials use the package's own algorithms
  // With no connection there is nowhere to report an error, so the record is not touched.
  if (connection == nullptr) return 0;
  const bool ready = [&] {
    // No hooks are given, so TLS tokens are sent and received as they are.
    if (!authdata_setup_common(record, kDrelAuthTls, UNISP_NAME_A, timeout_ms, request_flags, sizeof(SCHANNEL_CRED),
                               nullptr, nullptr))
      return false;
    record->certificateStore = CertOpenSystemStoreA(0, "MY");
    if (record->certificateStore == nullptr) {
      Drel_SSL_SetError(connection, "authdata_setup_schannel failed, CertOpenSystemStore returned GetLastError of %u",
                        static_cast<unsigned>(GetLastError()));
      return false;
    }
    auto* description = static_cast<SCHANNEL_CRED*>(record->packageData);
    description->dwVersion = SCHANNEL_CRED_VERSION;
    description->cSupportedAlgs = algorithm_count;
    // With a count of 0 the algorithm pointer keeps its zero fill.
    if (algorithm_count != 0) description->palgSupportedAlgs = algorithms;
    description->grbitEnabledProtocols = ClientProtocols(protocols);
    // No default client certificate is picked by the package, and the server's certificate is left
    // to the caller to validate.
    description->dwFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
    // A null client certificate gives a count of 0.
    authdata_schannel_set_cert(description, client_certificate);
    const SECURITY_STATUS status = Acquire(*record, record->credentials);
    if (status != SEC_E_OK) {
      Drel_SSL_SetError(connection, "authdata_setup_schannel failed, AcquireCredentialsHandle returned %lx",
                        static_cast<unsigned long>(static_cast<uint32_t>(status)));
      return false;
    }
    record->credentialsHeld = 1;
    return true;
  }();
  if (ready) return 1;
  // Keeps the specific message a failed step already set and adds a general one only otherwise,
  // for example when the common set-up failed.
  if (!Drel_SSL_IsInError(connection)) Drel_SSL_SetError(connection, "authdata_setup_schannel failed");
  authdata_cleanup(record, nullptr);
  return 0;
}

int authdata_refresh_schannel_credentials(Drel_SocketAuthData* record) noexcept {
  if (record == nullptr || record->kind != kDrelAuthTls) return 0;
  auto* description = static_cast<SCHANNEL_CRED*>(record->packageData);
  CertificateSearch search(*record);
  if (!search.Start()) return 0;
  // Saved so the description can be restored after the search.
  PCCERT_CONTEXT* configured = description->paCred;
  int refreshed = 0;
  while (PCCERT_CONTEXT certificate = search.Next()) {
    // The description points at the local variable only for the Acquire call below.
    if (!authdata_schannel_set_cert(description, &certificate)) break;
    CredHandle fresh{};
    // If acquiring fails, the search moves on to the next chain and the old credentials stay in
    // place.
    if (Acquire(*record, fresh) == SEC_E_OK) {
      // The old handle is released only once the new one is held.
      FreeCredentialsHandle(&record->credentials);
      record->credentials = fresh;
      refreshed = 1;
      break;
    }
  }
  // The description keeps nothing of the search, which is released now.
  authdata_schannel_set_cert(description, configured);
  // 0 when the issuer list could not be read, no chain matched, or no certificate produced
  // credentials.
  return refreshed;
}

}  // extern "C"
