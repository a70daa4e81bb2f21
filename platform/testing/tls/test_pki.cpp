/*
 * Builds an in-memory certificate hierarchy for TLS tests with OpenSSL. IssueCertificate makes a
 * fresh key and certificate from a CertificateSpec, then signs it with the given issuer's key, or
 * with its own key when there is none. The result is a TlsIdentity that shares ownership of both
 * OpenSSL objects and can export them as PEM, DER or a little-endian RSA key blob. TestPki::Get
 * builds one process-wide set: two self-signed authorities and servers and a client issued from
 * them.
 */
#include <ptxtest/test_pki.h>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <stdexcept>

namespace ptxtest {
namespace {

// Wraps a raw OpenSSL pointer so the matching free function runs when the last shared copy goes
// away.
template <class T, void (*Free)(T*)>
std::shared_ptr<T> Own(T* p) {
  return std::shared_ptr<T>(p, Free);
}

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string("test certificates: ") + what); }

// Copies the memory BIO's contents and frees the BIO, so callers hand over ownership and must not
// use it again.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

// The callback gets a pointer to a null buffer, which makes the i2d function allocate the output.
// A length of zero or less throws before anything is copied.
template <class Write>
std::vector<std::uint8_t> DerOf(Write write) {
  unsigned char* bytes = nullptr;
  const int length = write(&bytes);
  if (length <= 0) Fail("encoding");
  std::vector<std::uint8_t> der(bytes, bytes + length);
  OPENSSL_free(bytes);
  return der;
}

// Any kind other than kRsa2048 yields a P-256 EC key.
EVP_PKEY* NewKey(KeyKind kind) {
  EVP_PKEY* key = kind == KeyKind::kRsa2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  if (key == nullptr) Fail("key generation");
  return key;
}

// The context links issuer and subject, so the "hash" and "keyid:always" values can be derived
// from the subject's and the issuer's keys. The extension is freed here once it is added or the
// call has thrown.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) Fail("extension");
  X509_EXTENSION_free(extension);
}

// Sets midnight UTC on January 1 of the given year. timegm keeps the local time zone from shifting
// it.
void SetTime(ASN1_TIME* field, int year) {
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = 0;
  parts.tm_mday = 1;
  if (ASN1_TIME_set(field, timegm(&parts)) == nullptr) Fail("validity");
}

std::string AlternativeNames(const CertificateSpec& spec) {
  std::string names;
  for (const auto& dns : spec.dnsNames) names += (names.empty() ? "" : ",") + std::string("DNS:") + dns;
  for (const auto& ip : spec.ipAddresses) names += (names.empty() ? "" : ",") + std::string("IP:") + ip;
  return names;
}

}  // namespace

// Takes ownership of both pointers; copies of the identity share them.
TlsIdentity::TlsIdentity(X509* certificate, EVP_PKEY* key)
    : certificate_(Own<X509, X509_free>(certificate)), key_(Own<EVP_PKEY, EVP_PKEY_free>(key)) {}

std::string TlsIdentity::CertificatePem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate_.get());
  return BioText(bio);
}

std::vector<std::uint8_t> TlsIdentity::CertificateDer() const {
  return DerOf([&](unsigned char** out) { return i2d_X509(certificate_.get(), out); });
}

std::string TlsIdentity::PrivateKeyPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio);
}

std::vector<std::uint8_t> TlsIdentity::PrivateKeyDer() const {
  return DerOf([&](unsigned char** out) {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key_.get());
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, out);
    PKCS8_PRIV_KEY_INFO_free(info);
    return length;
  });
}

// Writes the key's traditional (non-PKCS#8) form. PrivateKeyPem writes the PKCS#8 form instead.
std::string TlsIdentity::RsaPrivateKeyPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio);
}

std::vector<std::uint8_t> TlsIdentity::RsaPrivateKeyDer() const {
  return DerOf([&](unsigned char** out) { return i2d_PrivateKey(key_.get(), out); });
}

// Lays out a fixed twelve-byte header, the modulus bit count and the public exponent as 32-bit
// little-endian values, then the key numbers little-endian and zero-padded. For a 2048-bit key,
// size is 256: the modulus takes 256 bytes, primes, exponents and coefficient 128 each, and d 256,
// for 1172 bytes in all.
std::vector<std::uint8_t> TlsIdentity::RsaPrivateKeyBlob() const {
  const auto number = [this](const char* name) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key_.get(), name, &value) != 1) Fail("not an RSA key");
    // BN_clear_free wipes each private number before releasing it.
    return std::unique_ptr<BIGNUM, void (*)(BIGNUM*)>(value, BN_clear_free);
  };
  const auto modulus = number(OSSL_PKEY_PARAM_RSA_N);
  const int size = BN_num_bytes(modulus.get());
  std::vector<std::uint8_t> blob = {0x07, 0x02, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00, 'R', 'S', 'A', '2'};
  const auto u32 = [&blob](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  u32(static_cast<std::uint32_t>(size * 8));
  u32(static_cast<std::uint32_t>(BN_get_word(number(OSSL_PKEY_PARAM_RSA_E).get())));
  const auto append = [&blob](const BIGNUM* value, int length) {
    std::vector<std::uint8_t> part(static_cast<std::size_t>(length));
    // Throws if a number needs more bytes than its slot holds.
    if (BN_bn2lebinpad(value, part.data(), length) != length) Fail("key number too long");
    blob.insert(blob.end(), part.begin(), part.end());
  };
  append(modulus.get(), size);
  for (const char* name : {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
                           OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1})
    append(number(name).get(), size / 2);
  append(number(OSSL_PKEY_PARAM_RSA_D).get(), size);
  return blob;
}

std::vector<std::uint8_t> TlsIdentity::Sha1() const {
  std::vector<std::uint8_t> digest(20);
  unsigned int length = 0;
  X509_digest(certificate_.get(), EVP_sha1(), digest.data(), &length);
  return digest;
}

// The one-line form is cut to 511 characters.
std::string TlsIdentity::Subject() const {
  char text[512] = {};
  X509_NAME_oneline(X509_get_subject_name(certificate_.get()), text, sizeof text);
  return text;
}

TlsIdentity IssueCertificate(const CertificateSpec& spec, const TlsIdentity* issuer) {
  EVP_PKEY* key = NewKey(spec.key);
  X509* certificate = X509_new();
  // The identity owns key and certificate from here on, so a Fail below frees both.
  TlsIdentity identity(certificate, key);

  X509_set_version(certificate, X509_VERSION_3);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the 16-byte serial a positive INTEGER.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
  BN_free(number);
  SetTime(X509_getm_notBefore(certificate), 2000);
  // An expired certificate ran from 2000 to 2001, so it is already past its end.
  SetTime(X509_getm_notAfter(certificate), spec.expired ? 2001 : 2099);

  X509_NAME* subject = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Solvique Tests"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1, 0);
  // Without an issuer the certificate signs itself. Its subject must already be filled in, because
  // it is copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer->certificate() : certificate;
  EVP_PKEY* signingKey = issuer != nullptr ? issuer->key() : key;
  X509_set_issuer_name(certificate, X509_get_subject_name(signer));
  // The public key must be set before the "hash" subject key identifier below is computed from it.
  X509_set_pubkey(certificate, key);

  AddExtension(certificate, signer, NID_subject_key_identifier, "hash");
  // Only issued certificates name the issuer's key; self-signed ones carry no authority key
  // identifier.
  if (issuer != nullptr) AddExtension(certificate, signer, NID_authority_key_identifier, "keyid:always");
  switch (spec.role) {
    case CertificateRole::kAuthority:
      AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
      AddExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
      break;
    case CertificateRole::kServer:
      AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
      AddExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
      break;
    case CertificateRole::kClient:
      AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
      AddExtension(certificate, signer, NID_ext_key_usage, "clientAuth");
      break;
  }
  if (const std::string names = AlternativeNames(spec); !names.empty())
    AddExtension(certificate, signer, NID_subject_alt_name, names);
  // Signing comes last because any later change would void the signature.
  if (X509_sign(certificate, signingKey, EVP_sha256()) <= 0) Fail("signature");
  return identity;
}

// Built once on first use; C++ makes the static's initialization happen a single time even across
// threads.
const TestPki& TestPki::Get() {
  static const TestPki pki;
  return pki;
}

namespace {

CertificateSpec Authority(std::string name) { return {std::move(name), {}, {}, CertificateRole::kAuthority}; }
CertificateSpec LoopbackServer(bool expired = false) {
  return {TestPki::kServerName, {"localhost"}, {"127.0.0.1"}, CertificateRole::kServer, expired};
}

}  // namespace

// Servers take the address of ca_ and otherCa_, so those members must be declared, and so
// initialized, before the members issued from them.
TestPki::TestPki()
    : ca_(IssueCertificate(Authority("Solvique Test CA"), nullptr)),
      otherCa_(IssueCertificate(Authority("Other Test CA"), nullptr)),
      server_(IssueCertificate(LoopbackServer(), &ca_)),
      serverOfOtherCa_(IssueCertificate(LoopbackServer(), &otherCa_)),
      serverWrongName_(IssueCertificate({"SolviqueServer-elsewhere", {"elsewhere.test"}, {}}, &ca_)),
      serverExpired_(IssueCertificate(LoopbackServer(true), &ca_)),
      serverInCapitals_(IssueCertificate({"SolviqueServer-CLOUD", {"CLOUD.TEST"}, {}}, &ca_)),
      client_(IssueCertificate({"Solvique Test Client", {}, {}, CertificateRole::kClient, false, KeyKind::kRsa2048},
                               &ca_)) {}

}  // namespace ptxtest
