/*
 * Presents OpenSSL certificates as CryptoAPI certificate contexts. CertificateData holds the X509,
 * its DER bytes and a CERT_INFO whose blobs and object identifier texts point into the data's own
 * vectors and strings, so those members must not be changed after FillInfo. CertificateContext
 * puts a reference-counted CERT_CONTEXT header over shared data and holds a reference to its
 * store, and From turns a context pointer back into its owner through that header. A private key
 * comes from the key provider's latest imported key first, then from the stored key.
 */
#include "certificate.h"

#include <openssl/x509v3.h>
#include <win32/threads/clock.h>

#include <algorithm>

#include "provider.h"
#include "store.h"

namespace sspi {
namespace {

// An empty vector when the name cannot be encoded; i2d_X509_NAME allocates the bytes itself
// because the pointer starts null.
std::vector<BYTE> Der(X509_NAME* name) {
  unsigned char* bytes = nullptr;
  const int length = i2d_X509_NAME(name, &bytes);
  std::vector<BYTE> out;
  if (length > 0) out.assign(bytes, bytes + length);
  OPENSSL_free(bytes);
  return out;
}

// The dotted numeric form (last argument 1); a longer text is cut to 127 characters.
std::string OidText(const ASN1_OBJECT* object) {
  char text[128] = {};
  OBJ_obj2txt(text, sizeof text, object, 1);
  return text;
}

// ASN.1 time as FILETIME ticks (100 ns since 1601).
FILETIME FileTimeOf(const ASN1_TIME* time) {
  // A null or unreadable time gives a zero FILETIME. Each second adds 10,000,000 ticks, so one
  // second after the Unix epoch is kUnixEpochTicks + 10,000,000.
  tm parts{};
  FILETIME out{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return out;
  const auto ticks = static_cast<std::uint64_t>(timegm(&parts)) * 10000000ULL + plat::kUnixEpochTicks;
  out.dwLowDateTime = static_cast<DWORD>(ticks);
  out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return out;
}

// The blob points into the vector and is only valid until the vector reallocates.
CRYPTOAPI_BLOB Blob(std::vector<BYTE>& bytes) { return {static_cast<DWORD>(bytes.size()), bytes.data()}; }

}  // namespace

std::shared_ptr<CertificateData> CertificateData::FromDer(std::span<const BYTE> der) {
  const unsigned char* cursor = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // Bytes left after the certificate make the whole input fail.
  if (!certificate || cursor != der.data() + der.size()) return nullptr;
  return FromX509(certificate.get());
}

std::shared_ptr<CertificateData> CertificateData::FromX509(X509* certificate) {
  std::shared_ptr<CertificateData> data(new CertificateData());
  data->x509_ = Share(certificate);
  unsigned char* bytes = nullptr;
  const int length = i2d_X509(certificate, &bytes);
  // Null when the certificate cannot be re-encoded.
  if (length <= 0) return nullptr;
  data->der_.assign(bytes, bytes + length);
  OPENSSL_free(bytes);
  data->FillInfo();
  return data;
}

CertificateData::~CertificateData() {
  if (keyProvider_ != nullptr) keyProvider_->Release();
}

std::shared_ptr<CertificateData> CertificateData::Copy() const {
  // The copy gets no key provider; the key currently in effect, possibly the provider's, becomes
  // its stored key.
  auto copy = FromX509(x509_.get());
  if (copy) copy->SetStoredKey(PrivateKey());
  return copy;
}

void CertificateData::FillInfo() {
  X509* c = x509_.get();
  info_.dwVersion = static_cast<DWORD>(X509_get_version(c));
  const ASN1_INTEGER* serial = X509_get0_serialNumber(c);
  serial_.assign(serial->data, serial->data + serial->length);
  // OpenSSL keeps the serial big-endian; reversing gives the little-endian form, so 01 02 becomes
  // 02 01.
  std::reverse(serial_.begin(), serial_.end());
  info_.SerialNumber = Blob(serial_);
  const X509_ALGOR* signature = X509_get0_tbs_sigalg(c);
  const ASN1_OBJECT* signatureObject = nullptr;
  X509_ALGOR_get0(&signatureObject, nullptr, nullptr, signature);
  signatureOid_ = OidText(signatureObject);
  info_.SignatureAlgorithm.pszObjId = signatureOid_.data();
  issuer_ = Der(X509_get_issuer_name(c));
  subject_ = Der(X509_get_subject_name(c));
  info_.Issuer = Blob(issuer_);
  info_.Subject = Blob(subject_);
  info_.NotBefore = FileTimeOf(X509_get0_notBefore(c));
  info_.NotAfter = FileTimeOf(X509_get0_notAfter(c));
  if (X509_PUBKEY* key = X509_get_X509_PUBKEY(c)) {
    const unsigned char* bits = nullptr;
    int length = 0;
    X509_ALGOR* algorithm = nullptr;
    ASN1_OBJECT* keyObject = nullptr;
    if (X509_PUBKEY_get0_param(&keyObject, &bits, &length, &algorithm, key) == 1) {
      publicKeyOid_ = OidText(keyObject);
      publicKey_.assign(bits, bits + length);
    }
  }
  // When the key cannot be read, the text and bits stay empty and the blob has size 0.
  info_.SubjectPublicKeyInfo.Algorithm.pszObjId = publicKeyOid_.data();
  info_.SubjectPublicKeyInfo.PublicKey = {static_cast<DWORD>(publicKey_.size()), publicKey_.data(), 0};
}

std::array<BYTE, 20> CertificateData::Sha1() const {
  std::array<BYTE, 20> digest{};
  unsigned int length = 0;
  // A failed digest leaves the 20 bytes zero.
  X509_digest(x509_.get(), EVP_sha1(), digest.data(), &length);
  return digest;
}

EvpKeyPtr CertificateData::PrivateKey() const {
  std::lock_guard guard(lock_);
  if (keyProvider_ != nullptr) {
    if (EvpKeyPtr key = keyProvider_->LatestKey()) return key;
  }
  return storedKey_ ? Share(storedKey_.get()) : nullptr;
}

void CertificateData::SetStoredKey(EvpKeyPtr key) {
  std::lock_guard guard(lock_);
  storedKey_ = std::move(key);
}

void CertificateData::SetKeyContext(const CERT_KEY_CONTEXT& keyContext) {
  std::lock_guard guard(lock_);
  // The certificate owns the provider handle, so a replaced provider is released here and the last
  // one in the destructor.
  if (keyProvider_ != nullptr) keyProvider_->Release();
  keyProvider_ = Provider::From(keyContext.hCryptProv);
  keySpec_ = keyContext.dwKeySpec;
}

bool CertificateData::GetKeyContext(CERT_KEY_CONTEXT& keyContext) const {
  std::lock_guard guard(lock_);
  if (keyProvider_ == nullptr) return false;
  keyContext = {sizeof(CERT_KEY_CONTEXT), keyProvider_->handle(), keySpec_};
  return true;
}

PCCERT_CONTEXT CertificateContext::Create(std::shared_ptr<CertificateData> data, Store* store) {
  if (!data) return nullptr;
  auto* object = new CertificateContext(std::move(data), store);
  return &object->header_.context;
}

CertificateContext* CertificateContext::From(PCCERT_CONTEXT context) {
  // This works only because the context is the header's first member, so both share one address;
  // null gives null.
  return context == nullptr ? nullptr : reinterpret_cast<const ContextHeader*>(context)->owner;
}

CertificateContext::CertificateContext(std::shared_ptr<CertificateData> data, Store* store)
    : data_(std::move(data)), store_(store) {
  // The store is kept alive while any context taken from it exists.
  if (store_ != nullptr) store_->AddRef();
  const auto der = data_->der();
  header_.context.dwCertEncodingType = X509_ASN_ENCODING;
  header_.context.pbCertEncoded = const_cast<BYTE*>(der.data());
  header_.context.cbCertEncoded = static_cast<DWORD>(der.size());
  header_.context.pCertInfo = data_->info();
  header_.context.hCertStore = store_;
  header_.owner = this;
}

CertificateContext::~CertificateContext() {
  if (store_ != nullptr) store_->Release();
}

PCCERT_CONTEXT CertificateContext::Duplicate() {
  ++references_;
  return &header_.context;
}

void CertificateContext::Release() {
  // The last release deletes the object, which also drops its store reference.
  if (--references_ == 0) delete this;
}

ContextRef& ContextRef::operator=(ContextRef&& other) noexcept {
  if (this != &other) {
    // The old context is released only when `old` leaves scope, after this object has taken the
    // other's context.
    ContextRef old(release());
    context_ = other.release();
  }
  return *this;
}

ContextRef::~ContextRef() {
  if (context_ != nullptr) CertificateContext::From(context_)->Release();
}

bool HasUsage(X509* certificate, const char* oid) {
  auto* usages = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr));
  // A certificate without the extended key usage extension is taken as good for any usage;
  // otherwise the OID must be listed.
  if (usages == nullptr) return true;
  bool found = false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages) && !found; ++i) found = OidText(sk_ASN1_OBJECT_value(usages, i)) == oid;
  EXTENDED_KEY_USAGE_free(usages);
  return found;
}

}  // namespace sspi
