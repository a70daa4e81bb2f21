/*
 * Loads certificates and an RSA private key into a connection for TLS. Certificate bytes, as PEM
 * text or raw DER, go through DerOf, which converts PEM when it can, and then into a system
 * certificate context kept in one of the connection's certificate slots. The client certificate
 * must be made before its key, because SetPrivateKey attaches the imported key to that certificate
 * context through its key-context property. Each failure records its text on the connection, which
 * moves it into the error state, and the C entry points answer 1 or 0.
 */
#include <windows.h>

#include <new>
#include <optional>

#include "reputation/sdk/base/drel_error_text.h"
#include "reputation/sdk/crypto/drel_pem.h"
#include "reputation/sdk/crypto/drel_rsa_key_blob.h"
#include "reputation/sdk/tls/drel_ssl_internal.h"
#include "reputation/sdk/tls/drel_ssl_record.h"

namespace {

constexpr DWORD kSignatureKey = 2;

// The system's text of the calling thread's last error.
struct LastErrorText {
  LastErrorText() {
    // A zero result from the text lookup leaves an empty string, so text always holds a terminated
    // string.
    if (Drel_ErrorText(GetLastError(), text, sizeof text) == 0) text[0] = '\0';
  }
  char text[drel::kSslErrorSize];
};

// The DER bytes of a PEM text, else the bytes as they are; nothing when memory is short.
std::optional<drel::SecretBytes> DerOf(const unsigned char* bytes, int length) {
  drel::SecretBytes der;
  try {
    // The input's own length is enough room, because base64 decodes four characters to three bytes
    // and the DER is never longer than its PEM text.
    der.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  // size goes in as the room available and comes back as the number of DER bytes written, and the
  // buffer is trimmed to it.
  std::size_t size = der.size();
  if (Drel_PemToDer(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length), der.data(), &size,
                    nullptr, 0) == 1) {
    der.resize(size);
  } else {
    // Bytes that do not convert are taken as DER already, so a binary certificate passes through
    // unchanged.
    der.assign(bytes, bytes + length);
  }
  return der;
}

// Replaces the certificate of that kind with one of the given bytes; false after reporting.
bool MakeCertificate(Drel_SSL* connection, drel::CertificatePtr& slot, const unsigned char* bytes, int length,
                     const char* function, const char* failure) {
  // The old certificate is freed first, so after any failure the slot is empty instead of holding
  // the previous certificate.
  slot.reset();
  const auto der = DerOf(bytes, length);
  if (!der) {
    Drel_SSL_SetError(connection, "%s(): Out of memory allocating ASN.1 buffer for key", function);
    return false;
  }
  slot.reset(CertCreateCertificateContext(X509_ASN_ENCODING, der->data(), static_cast<DWORD>(der->size())));
  if (slot) return true;
  Drel_SSL_SetError(connection, failure, LastErrorText().text);
  return false;
}

// Imports the RSA key and gives it to the client certificate as its key.
bool SetPrivateKey(Drel_SSL* connection, const unsigned char* key, int length, const char* password) {
  // A key and provider from an earlier call are released before a fresh verify-only provider is
  // acquired, so calling again replaces the key.
  if (connection->privateKey != 0) CryptDestroyKey(connection->privateKey);
  if (connection->providerAcquired != 0) CryptReleaseContext(connection->provider, 0);
  connection->privateKey = 0;
  connection->providerAcquired = 0;
  if (!CryptAcquireContextA(&connection->provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    Drel_SSL_SetError(connection, "could not create CSP context: %s", LastErrorText().text);
    return false;
  }
  // From here on, each failure leaves providerAcquired set, so the next call or the destructor
  // releases the provider.
  connection->providerAcquired = 1;
  const auto der = DerOf(key, length);
  if (!der) {
    Drel_SSL_SetError(connection, "%s(): Out of memory allocating key buffer", "Drel_SSL_SetCert");
    return false;
  }
  const drel::SecretBytes blob = drel::RsaPrivateKeyBlob(*der, password);
  if (blob.empty()) {
    Drel_SSL_SetError(connection, "Cannot parse RSA key. Invalid key.");
    return false;
  }
  if (!CryptImportKey(connection->provider, blob.data(), static_cast<DWORD>(blob.size()), 0, 0,
                      &connection->privateKey)) {
    connection->privateKey = 0;
    Drel_SSL_SetError(connection, "could not import RSA key: %s", LastErrorText().text);
    return false;
  }
  CERT_KEY_CONTEXT keyContext{sizeof keyContext, connection->provider, kSignatureKey};
  if (!CertSetCertificateContextProperty(connection->clientCertificate.get(), CERT_KEY_CONTEXT_PROP_ID, 0,
                                         &keyContext)) {
    Drel_SSL_SetError(connection, "could not set private key for cert: %s", LastErrorText().text);
    return false;
  }
  connection->providerAcquired = 0;  // released with the certificate from now on
  return true;
}

}  // namespace

extern "C" {

int Drel_SSL_SetCAList(Drel_SSL* connection, const unsigned char* bytes, int length) noexcept {
  // An invalid argument is recorded on the thread's buffer and leaves the connection's state
  // unchanged.
  if (connection == nullptr || bytes == nullptr || length <= 0) return drel::InvalidSslArgument("Drel_SSL_SetCAList");
  return MakeCertificate(connection, connection->caCertificate, bytes, length, "Drel_SSL_SetCAList",
                         "could not create CA certificate: %s")
             ? 1
             : 0;
}

int Drel_SSL_SetCert(Drel_SSL* connection, const unsigned char* certificate, int certificate_length,
                     const unsigned char* key, int key_length, const char* password) noexcept {
  if (connection == nullptr) return drel::InvalidSslArgument("Drel_SSL_SetCert");
  // A null certificate is not an error: nothing is loaded and the connection keeps what it had.
  if (certificate == nullptr) return 1;
  if (certificate_length <= 0 || (key != nullptr && key_length <= 0))
    return drel::InvalidSslArgument("Drel_SSL_SetCert");
  if (!MakeCertificate(connection, connection->clientCertificate, certificate, certificate_length, "Drel_SSL_SetCert",
                       "could not create client certificate: %s"))
    return 0;
  // Without a key, only the certificate is replaced.
  if (key == nullptr) return 1;
  return SetPrivateKey(connection, key, key_length, password) ? 1 : 0;
}

}  // extern "C"
