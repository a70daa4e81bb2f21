// A TLS client's security context: an OpenSSL connection between two memory buffers, fed
// whole records only so that the caller sees the package's view of its input (what was
// taken, what is extra, what is still missing).
#pragma once

#include <sspi.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "credentials.h"
#include "handle_table.h"
#include "openssl_types.h"

namespace sspi {

struct HandshakeStep {
  SECURITY_STATUS status = SEC_E_OK;
  std::vector<BYTE> token;   // to send to the server
  std::size_t consumed = 0;  // bytes of the input taken
  std::size_t missing = 0;   // SEC_E_INCOMPLETE_MESSAGE: bytes still needed
};

struct DecryptedRecord {
  std::size_t header = 0;  // record header (and explicit nonce) before the plain text
  std::size_t data = 0;    // plain text, written in place behind the header
  std::size_t trailer = 0;
  std::size_t length = 0;  // the whole record
  std::size_t missing = 0;
};

class SecurityContext {
 public:
  // A new client context with its first token; null (and the status) when none can be made.
  static std::shared_ptr<SecurityContext> Create(std::shared_ptr<Credential> credential, const char* target,
                                                 HandshakeStep& first, SECURITY_STATUS& status);
  ~SecurityContext();

  // Credentials handed to a later call replace the context's (a client certificate found
  // after the server asked for one).
  void UseCredential(std::shared_ptr<Credential> credential) { credential_ = std::move(credential); }
  HandshakeStep Continue(std::span<const BYTE> input);
  void RequestShutdown() { shutdownRequested_ = true; }

  bool Established() const { return established_; }
  SecPkgContext_StreamSizes StreamSizes() const { return sizes_; }
  // The certificates the server sent, the first its own.
  std::vector<X509*> PeerChain() const;
  // The issuer names of the server's certificate request, DER encoded.
  std::vector<std::vector<BYTE>> RequestedIssuers() const;

  SECURITY_STATUS Encrypt(BYTE* header, BYTE* data, std::size_t length, BYTE* trailer, std::size_t& trailerUsed);
  SECURITY_STATUS Decrypt(BYTE* bytes, std::size_t size, DecryptedRecord& record);

  // For OpenSSL's callbacks.
  static SecurityContext* Of(const SSL* ssl);
  int ProvideClientCertificate(X509** certificate, EVP_PKEY** key);
  void NoteMessage(int writing, int contentType, const void* bytes, std::size_t length);

 private:
  SecurityContext() = default;
  std::vector<BYTE> TakeOutput();
  HandshakeStep Shutdown();
  void Established(bool value);

  std::shared_ptr<Credential> credential_;
  SslPtr ssl_;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
  bool established_ = false;
  bool failed_ = false;
  SECURITY_STATUS failure_ = SEC_E_OK;
  bool certificateAsked_ = false;
  std::vector<BYTE> replay_;  // the input taken by the call that asked for credentials
  bool shutdownRequested_ = false;
  bool closed_ = false;
  bool renegotiationAsked_ = false;
  SecPkgContext_StreamSizes sizes_{};
};

inline constexpr ULONG_PTR kContextHandleKind = 0x43545854;  // "CTXT"
using ContextTable = HandleTable<SecurityContext, kContextHandleKind>;
ContextTable& Contexts();

}  // namespace sspi
