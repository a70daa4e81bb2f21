/*
 * Turns an outbound SCHANNEL_CRED into a Credential held in the credential table, and builds that
 * credential's OpenSSL client context when it is first asked for. AcquireCredentialsHandleA sends
 * token packages to their own code. Otherwise it checks the package name, the outbound use and the
 * description, then copies the algorithm list and the first certificate into a new Credential and
 * returns that credential's handle. Credential::SslContext builds one SSL_CTX under the
 * credential's lock and returns the same one on later calls. FreeCredentialsHandle removes the
 * handle again.
 */
#include "credentials.h"

#include "token_api.h"

#include <openssl/err.h>
#include <strings.h>

#include <memory>

namespace sspi {
namespace {

// The OpenSSL name of an algorithm and whether it is a digest, a cipher or a key type.
struct AlgorithmName {
  ALG_ID id;
  const char* name;
  enum { kDigest, kCipher, kKey } kind;
};

// Several ids may share one OpenSSL name; both RSA ids map to the RSA key type. An id missing from
// this table is never allowed.
constexpr AlgorithmName kAlgorithms[] = {
    {CALG_MD5, "MD5", AlgorithmName::kDigest},
    {CALG_SHA1, "SHA1", AlgorithmName::kDigest},
    {0x800c, "SHA256", AlgorithmName::kDigest},
    {0x800d, "SHA384", AlgorithmName::kDigest},
    {0x800e, "SHA512", AlgorithmName::kDigest},
    {CALG_RSA_KEYX, "RSA", AlgorithmName::kKey},
    {CALG_RSA_SIGN, "RSA", AlgorithmName::kKey},
    {CALG_AES_128, "AES-128-CBC", AlgorithmName::kCipher},
    {CALG_AES_256, "AES-256-CBC", AlgorithmName::kCipher},
    {CALG_3DES, "DES-EDE3-CBC", AlgorithmName::kCipher},
    {CALG_DES, "DES-CBC", AlgorithmName::kCipher},
    {CALG_RC4, "RC4", AlgorithmName::kCipher},
};

// Looks up the first entry with the id and reports whether the default library context can fetch
// that algorithm. The fetched object is freed at once, because only whether it exists matters.
bool Allowed(ALG_ID id) {
  for (const AlgorithmName& a : kAlgorithms) {
    if (a.id != id) continue;
    bool found = false;
    if (a.kind == AlgorithmName::kDigest) {
      EVP_MD* md = EVP_MD_fetch(nullptr, a.name, nullptr);
      found = md != nullptr;
      EVP_MD_free(md);
    } else if (a.kind == AlgorithmName::kCipher) {
      EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, a.name, nullptr);
      found = cipher != nullptr;
      EVP_CIPHER_free(cipher);
    } else {
      EVP_KEYMGMT* keys = EVP_KEYMGMT_fetch(nullptr, a.name, nullptr);
      found = keys != nullptr;
      EVP_KEYMGMT_free(keys);
    }
    // A failed fetch leaves errors on the thread's OpenSSL error queue; clearing them keeps them
    // from being read by a later, unrelated OpenSSL error check.
    ERR_clear_error();
    return found;
  }
  return false;
}

// TLS 1.2 suites with forward secrecy and authenticated encryption; TLS 1.3 keeps its own.
constexpr char kTls12Suites[] = "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL";

}  // namespace

CredentialTable& Credentials() {
  static CredentialTable table;
  return table;
}

bool Credential::AlgorithmsAllowed() const {
  // An empty list restricts nothing. Otherwise one fetchable algorithm is enough: {CALG_RC4,
  // CALG_SHA1} passes when SHA1 can be fetched, even if RC4 cannot.
  if (algorithms_.empty()) return true;
  for (ALG_ID id : algorithms_) {
    if (Allowed(id)) return true;
  }
  return false;
}

bool Credential::ClientCertificate(X509Ptr& certificate, EvpKeyPtr& key) const {
  if (!certificate_) return false;
  // The key is taken before the certificate, so a certificate without a private key returns false
  // and leaves the certificate output unset.
  key = certificate_.data().PrivateKey();
  if (!key) return false;
  // Share adds a reference, so freeing the caller's X509Ptr leaves the stored certificate alive.
  certificate = Share(certificate_.data().x509());
  return true;
}

SSL_CTX* Credential::SslContext() {
  // The lock makes concurrent first calls build only one context; later calls return the cached
  // pointer, which the credential keeps owning.
  std::lock_guard guard(lock_);
  if (sslContext_) return sslContext_.get();
  SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
  // TLS 1.2 is the lowest version offered, and the suite list governs only TLS 1.2. A failure
  // returns null and caches nothing, so the next call tries again.
  if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(context.get(), kTls12Suites) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
  // Peer certificates are not checked during the handshake; the description must carry
  // SCH_CRED_MANUAL_CRED_VALIDATION, which leaves validation to the caller.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
  // OpenSSL calls this when the server requests a client certificate.
  SSL_CTX_set_client_cert_cb(context.get(), ClientCertificateCallback);
  sslContext_ = std::move(context);
  return sslContext_.get();
}

}  // namespace sspi

using sspi::Credential;

SECURITY_STATUS AcquireCredentialsHandleA(const SEC_CHAR* principal, const SEC_CHAR* package, ULONG credentialUse,
                                          void* logonId, void* authData, SEC_GET_KEY_FN getKey, void* getKeyArgument,
                                          PCredHandle credential, PTimeStamp expiry) {
  (void)principal;
  (void)logonId;
  (void)getKey;
  (void)getKeyArgument;
  if (credential == nullptr) return SEC_E_INVALID_PARAMETER;
  // Token packages are dispatched before the package name is compared with the TLS package name.
  if (sspi::IsTokenPackage(package))
    return sspi::AcquireTokenCredentials(principal, package, credentialUse, authData, credential);
  if (package == nullptr || strcasecmp(package, UNISP_NAME_A) != 0) return SEC_E_SECPKG_NOT_FOUND;
  if (credentialUse != SECPKG_CRED_OUTBOUND) return SEC_E_NOT_OWNER;
  const auto* description = static_cast<const SCHANNEL_CRED*>(authData);
  if (description == nullptr || description->dwVersion != SCHANNEL_CRED_VERSION) return SEC_E_UNKNOWN_CREDENTIALS;
  // Only manual validation is accepted, which matches the disabled verification in SslContext.
  if ((description->dwFlags & SCH_CRED_MANUAL_CRED_VALIDATION) == 0) return SEC_E_UNSUPPORTED_FUNCTION;

  std::vector<ALG_ID> algorithms;
  // A nonzero count with a null array is rejected rather than read.
  if (description->cSupportedAlgs != 0) {
    if (description->palgSupportedAlgs == nullptr) return SEC_E_UNKNOWN_CREDENTIALS;
    algorithms.assign(description->palgSupportedAlgs, description->palgSupportedAlgs + description->cSupportedAlgs);
  }
  sspi::ContextRef certificate;
  // Only the first entry of paCred is used. It is duplicated, so the caller may free its own
  // context, and it must carry a private key.
  if (description->cCreds != 0) {
    if (description->paCred == nullptr || description->paCred[0] == nullptr) return SEC_E_UNKNOWN_CREDENTIALS;
    certificate = sspi::ContextRef(CertDuplicateCertificateContext(description->paCred[0]));
    if (!certificate.data().PrivateKey()) return SEC_E_NO_CREDENTIALS;
  }
  *credential = sspi::Credentials().Add(std::make_shared<Credential>(std::move(algorithms), std::move(certificate)));
  // The expiry is the greatest positive 64-bit time stamp.
  if (expiry != nullptr) *expiry = {0xFFFFFFFF, 0x7FFFFFFF};
  return SEC_E_OK;
}

SECURITY_STATUS FreeCredentialsHandle(PCredHandle credential) {
  // Token credentials are recognized first. Any other handle is looked up in the credential table,
  // and a stale or foreign one gives SEC_E_INVALID_HANDLE.
  if (sspi::IsTokenCredential(credential)) return sspi::FreeTokenCredentials(credential);
  return sspi::Credentials().Remove(credential) ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}
