// Outbound TLS credentials: what an SCHANNEL_CRED described, and the OpenSSL client
// context made from it on first use.
#pragma once

#include <schannel.h>

#include <memory>
#include <mutex>
#include <vector>

#include "certificate.h"
#include "handle_table.h"
#include "openssl_types.h"

namespace sspi {

class Credential {
 public:
  Credential(std::vector<ALG_ID> algorithms, ContextRef certificate)
      : algorithms_(std::move(algorithms)), certificate_(std::move(certificate)) {}

  // Whether the algorithm list (when there is one) names an algorithm the process's
  // cryptographic policy allows.
  bool AlgorithmsAllowed() const;
  // The client certificate and its key; false when the credentials carry none.
  bool ClientCertificate(X509Ptr& certificate, EvpKeyPtr& key) const;
  // The client context, made on first use; null when it cannot be made.
  SSL_CTX* SslContext();

 private:
  const std::vector<ALG_ID> algorithms_;
  const ContextRef certificate_;
  std::mutex lock_;
  SslCtxPtr sslContext_;
};

inline constexpr ULONG_PTR kCredentialHandleKind = 0x43524544;  // "CRED"
using CredentialTable = HandleTable<Credential, kCredentialHandleKind>;
CredentialTable& Credentials();

// Called by OpenSSL when the server asks for a client certificate (see context.cpp).
int ClientCertificateCallback(SSL* ssl, X509** certificate, EVP_PKEY** key);

}  // namespace sspi
