// Certificates: what one certificate is (its decoded form and its properties), shared by
// every context handed out for it, and the reference-counted contexts themselves.
#pragma once

#include <wincrypt.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "openssl_types.h"

namespace sspi {

class Store;
class Provider;

class CertificateData {
 public:
  // Null when the bytes are not one DER certificate.
  static std::shared_ptr<CertificateData> FromDer(std::span<const BYTE> der);
  static std::shared_ptr<CertificateData> FromX509(X509* certificate);
  ~CertificateData();
  CertificateData(const CertificateData&) = delete;
  CertificateData& operator=(const CertificateData&) = delete;

  // A copy with the same certificate and private key (what a store keeps of an added one).
  std::shared_ptr<CertificateData> Copy() const;

  X509* x509() const { return x509_.get(); }
  std::span<const BYTE> der() const { return der_; }
  CERT_INFO* info() { return &info_; }
  std::array<BYTE, 20> Sha1() const;

  // The private key: the key context's provider's key, else the key kept with the
  // certificate in its store; null when there is none.
  EvpKeyPtr PrivateKey() const;
  void SetStoredKey(EvpKeyPtr key);
  // Takes over the provider handle of the key context (releasing a previous one).
  void SetKeyContext(const CERT_KEY_CONTEXT& keyContext);
  bool GetKeyContext(CERT_KEY_CONTEXT& keyContext) const;

 private:
  CertificateData() = default;
  void FillInfo();

  X509Ptr x509_;
  std::vector<BYTE> der_;
  CERT_INFO info_{};
  std::vector<BYTE> serial_, issuer_, subject_, publicKey_;
  std::string signatureOid_, publicKeyOid_;

  mutable std::mutex lock_;
  EvpKeyPtr storedKey_;
  Provider* keyProvider_ = nullptr;
  DWORD keySpec_ = 0;
};

// The layout the home system hands out: a CERT_CONTEXT, followed here by the way back to
// the object that owns it.
struct ContextHeader {
  CERT_CONTEXT context;
  class CertificateContext* owner;
};

class CertificateContext {
 public:
  // A new context (one reference) of the certificate; in `store` when given, which it then
  // keeps alive.
  static PCCERT_CONTEXT Create(std::shared_ptr<CertificateData> data, Store* store = nullptr);
  // The object behind a context handed out; null for null.
  static CertificateContext* From(PCCERT_CONTEXT context);

  PCCERT_CONTEXT Duplicate();
  void Release();
  CertificateData& data() { return *data_; }
  const std::shared_ptr<CertificateData>& shared_data() const { return data_; }

 private:
  CertificateContext(std::shared_ptr<CertificateData> data, Store* store);
  ~CertificateContext();

  ContextHeader header_{};
  std::atomic<long> references_{1};
  std::shared_ptr<CertificateData> data_;
  Store* store_;
};

// A counted reference to a context, released when it goes.
class ContextRef {
 public:
  ContextRef() = default;
  explicit ContextRef(PCCERT_CONTEXT adopted) : context_(adopted) {}
  ContextRef(ContextRef&& other) noexcept : context_(other.release()) {}
  ContextRef& operator=(ContextRef&& other) noexcept;
  ContextRef(const ContextRef&) = delete;
  ContextRef& operator=(const ContextRef&) = delete;
  ~ContextRef();

  PCCERT_CONTEXT get() const { return context_; }
  PCCERT_CONTEXT release() {
    PCCERT_CONTEXT c = context_;
    context_ = nullptr;
    return c;
  }
  explicit operator bool() const { return context_ != nullptr; }
  CertificateData& data() const { return CertificateContext::From(context_)->data(); }

 private:
  PCCERT_CONTEXT context_ = nullptr;
};

// Extended key usage: true when the certificate has no such extension or lists `oid`.
bool HasUsage(X509* certificate, const char* oid);

}  // namespace sspi
