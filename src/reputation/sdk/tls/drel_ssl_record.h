// The layout of a TLS connection, for the code of the TLS layer and its tests.
#pragma once

#include <schannel.h>

#include <cstddef>
#include <memory>

#include "reputation/sdk/proxy/drel_authdata.h"
#include "reputation/sdk/base/drel_buffer.h"
#include "reputation/sdk/tls/drel_ssl.h"

namespace drel {

inline constexpr std::size_t kSslErrorSize = 1024;
inline constexpr std::size_t kSslCommonNameSize = 512;
inline constexpr int kSslReceiveSize = 65536;
inline constexpr uint32_t kSslDefaultFlags = DREL_SSL_VERIFY_CHAIN | DREL_SSL_VERIFY_NAME;
inline constexpr uint32_t kSslDefaultWriteTimeout = 250;

struct CertificateFree {
  void operator()(const CERT_CONTEXT* context) const noexcept { CertFreeCertificateContext(context); }
};
using CertificatePtr = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

// The calling thread's buffer for failures without a connection.
char* ThreadErrorBuffer() noexcept;

}  // namespace drel

struct Drel_SSL {
  ~Drel_SSL();

  Drel_SocketAuthData* tls = nullptr;
  Drel_SocketAuthData* proxy = nullptr;
  uint32_t protocols = 0;
  uint32_t ciphers = 0;
  SECURITY_STATUS lastStatus = SEC_E_OK;
  SecPkgContext_StreamSizes sizes{};
  drel::CertificatePtr serverCertificate;
  drel::CertificatePtr clientCertificate;  // owns the key's provider once the key is set
  drel::CertificatePtr caCertificate;
  HCRYPTPROV provider = 0;
  int providerAcquired = 0;  // the provider is the connection's to release
  HCRYPTKEY privateKey = 0;
  // Decrypted bytes the reader had no room for.
  std::unique_ptr<unsigned char[]> cache;
  std::size_t cacheRead = 0;
  std::size_t cacheRemaining = 0;
  Drel_Buffer* io = nullptr;  // received encrypted bytes not yet decrypted
  unsigned char receiveArea[drel::kSslReceiveSize];
  std::unique_ptr<unsigned char[]> writeBuffer;  // header + maximum message + trailer
  SecBuffer decryptBuffers[4]{};
  std::unique_ptr<char[]> hostName;
  std::unique_ptr<char[]> commonName;
  int state = DREL_SSL_DISCONNECTED;
  std::unique_ptr<char[]> errorStorage;
  const char* errorText = nullptr;  // errorStorage, or the thread's buffer when memory was short
  Drel_Socket socket = DREL_INVALID_SOCKET;
  int socketOpen = 0;
  uint32_t flags = drel::kSslDefaultFlags;
  uint32_t writeTimeout = drel::kSslDefaultWriteTimeout;
};
