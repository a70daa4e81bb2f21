// Certificates made at test time for TLS tests: a test authority and the server and client
// certificates it issues, plus any other certificate a test asks for. Nothing is read from
// or written to disk.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ptxtest {

// A certificate with its private key.
class TlsIdentity {
 public:
  // Takes the two references.
  TlsIdentity(X509* certificate, EVP_PKEY* key);

  X509* certificate() const { return certificate_.get(); }
  EVP_PKEY* key() const { return key_.get(); }

  std::string CertificatePem() const;
  std::vector<std::uint8_t> CertificateDer() const;
  // PKCS#8 ("PRIVATE KEY").
  std::string PrivateKeyPem() const;
  std::vector<std::uint8_t> PrivateKeyDer() const;
  // PKCS#1 ("RSA PRIVATE KEY"); RSA keys only.
  std::string RsaPrivateKeyPem() const;
  std::vector<std::uint8_t> RsaPrivateKeyDer() const;
  // The RSA key in the CryptoAPI PRIVATEKEYBLOB layout (header, "RSA2", bit length, public
  // exponent, then modulus, primes, exponents, coefficient and private exponent, each
  // little-endian at its fixed length); RSA keys only.
  std::vector<std::uint8_t> RsaPrivateKeyBlob() const;
  std::vector<std::uint8_t> Sha1() const;
  // The subject as one line ("CN=...").
  std::string Subject() const;

 private:
  std::shared_ptr<X509> certificate_;
  std::shared_ptr<EVP_PKEY> key_;
};

enum class KeyKind { kEcP256, kRsa2048 };
enum class CertificateRole { kAuthority, kServer, kClient };

struct CertificateSpec {
  std::string commonName;
  std::vector<std::string> dnsNames;     // subject alternative names
  std::vector<std::string> ipAddresses;  // subject alternative names ("127.0.0.1", "::1")
  CertificateRole role = CertificateRole::kServer;
  bool expired = false;  // valid in 2000 only; otherwise from 2000 to 2099
  KeyKind key = KeyKind::kEcP256;
};

// Issues a certificate signed by `issuer` (self-signed when null). An authority may issue;
// a server certificate is good for server authentication, a client one for client
// authentication.
TlsIdentity IssueCertificate(const CertificateSpec& spec, const TlsIdentity* issuer);

// The process's set of test certificates, made on first use.
class TestPki {
 public:
  static const TestPki& Get();

  static constexpr const char* kServerName = "SolviqueServer-loopback";

  const TlsIdentity& Ca() const { return ca_; }            // "Solvique Test CA"
  const TlsIdentity& OtherCa() const { return otherCa_; }  // "Other Test CA", trusted by nobody
  // "SolviqueServer-loopback" for localhost and 127.0.0.1, issued by Ca().
  const TlsIdentity& Server() const { return server_; }
  // The same names, issued by OtherCa().
  const TlsIdentity& ServerOfOtherCa() const { return serverOfOtherCa_; }
  // "SolviqueServer-elsewhere" for elsewhere.test only.
  const TlsIdentity& ServerWrongName() const { return serverWrongName_; }
  // Server()'s names, valid in 2000 only.
  const TlsIdentity& ServerExpired() const { return serverExpired_; }
  // "SolviqueServer-CLOUD" for "CLOUD.TEST", in capitals.
  const TlsIdentity& ServerInCapitals() const { return serverInCapitals_; }
  // "Solvique Test Client", an RSA 2048 client certificate issued by Ca().
  const TlsIdentity& Client() const { return client_; }

 private:
  TestPki();

  TlsIdentity ca_, otherCa_, server_, serverOfOtherCa_, serverWrongName_, serverExpired_, serverInCapitals_, client_;
};

}  // namespace ptxtest
