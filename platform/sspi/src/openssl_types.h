// Owning pointers of the OpenSSL objects the stand-in keeps.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace sspi {

// Turns an OpenSSL free function, given as the template argument, into a unique_ptr deleter, so
// each alias below frees its object with the matching call.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using EvpKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

// A new reference to a certificate or key.
inline X509Ptr Share(X509* certificate) {
  // Adds a reference before wrapping, so the returned pointer and the original holder each release
  // only their own reference.
  X509_up_ref(certificate);
  return X509Ptr(certificate);
}
inline EvpKeyPtr Share(EVP_PKEY* key) {
  EVP_PKEY_up_ref(key);
  return EvpKeyPtr(key);
}

}  // namespace sspi
