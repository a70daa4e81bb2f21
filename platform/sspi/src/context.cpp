/*
 * Implements a TLS client security context over OpenSSL, with two memory BIOs in place of a
 * socket: in_ receives the records the caller hands in and out_ collects what must be sent. Create
 * sets up the SSL object, points its app data back at the context so the message and
 * client-certificate callbacks reach it, and runs the first handshake step. Continue then feeds
 * one whole record at a time until the handshake ends, when Established fixes the stream sizes.
 * After that Encrypt and Decrypt work in place on single records, and Shutdown sends a close
 * notify; a failed handshake leaves the context failed for good.
 */
#include "context.h"

#include <arpa/inet.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstring>

#include "tls_record.h"

namespace sspi {
namespace {

// The largest plaintext a TLS record carries, 2^14 bytes.
constexpr std::size_t kMaximumMessage = 16384;
// The handshake type byte of HelloRequest.
constexpr int kHelloRequest = 0;

// Server name indication carries host names only, so IPv4 and IPv6 literals are left out; the
// 16-byte buffer fits either.
bool IsAddressLiteral(const char* name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1;
}

// The package's status for the error OpenSSL last reported.
SECURITY_STATUS StatusOfFailure() {
  // Only the reason of the last queued error counts; the queue is cleared so the next call starts
  // clean. An empty queue gives reason 0 and so SEC_E_ILLEGAL_MESSAGE.
  const int reason = ERR_GET_REASON(ERR_peek_last_error());
  ERR_clear_error();
  switch (reason) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
      return SEC_E_UNSUPPORTED_FUNCTION;
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_NO_CIPHERS_AVAILABLE:
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_WRONG_CIPHER_RETURNED:
      return SEC_E_ALGORITHM_MISMATCH;
    default:
      return SEC_E_ILLEGAL_MESSAGE;
  }
}

void MessageCallback(int writing, int version, int contentType, const void* bytes, std::size_t length, SSL* ssl,
                     void* argument) {
  (void)version;
  (void)argument;
  // Once the destructor has cleared the app data, messages still arriving are dropped.
  if (SecurityContext* context = SecurityContext::Of(ssl)) context->NoteMessage(writing, contentType, bytes, length);
}

}  // namespace

ContextTable& Contexts() {
  // Built on first use; C++ makes that initialisation thread-safe.
  static ContextTable table;
  return table;
}

int ClientCertificateCallback(SSL* ssl, X509** certificate, EVP_PKEY** key) {
  SecurityContext* context = SecurityContext::Of(ssl);
  // OpenSSL's client certificate callback: 1 hands over a certificate and key, 0 goes on without
  // one, and a negative value suspends the handshake with SSL_ERROR_WANT_X509_LOOKUP.
  return context == nullptr ? 0 : context->ProvideClientCertificate(certificate, key);
}

SecurityContext* SecurityContext::Of(const SSL* ssl) { return static_cast<SecurityContext*>(SSL_get_app_data(ssl)); }

std::shared_ptr<SecurityContext> SecurityContext::Create(std::shared_ptr<Credential> credential, const char* target,
                                                         HandshakeStep& first, SECURITY_STATUS& status) {
  // Errors left queued on this thread are cleared before any OpenSSL call here.
  ERR_clear_error();
  // A credential whose algorithms are not allowed fails before any SSL object is made.
  if (!credential->AlgorithmsAllowed()) {
    status = SEC_E_ALGORITHM_MISMATCH;
    return nullptr;
  }
  SSL_CTX* sslContext = credential->SslContext();
  std::shared_ptr<SecurityContext> context(new SecurityContext());
  context->credential_ = std::move(credential);
  if (sslContext != nullptr) context->ssl_.reset(SSL_new(sslContext));
  context->in_ = BIO_new(BIO_s_mem());
  context->out_ = BIO_new(BIO_s_mem());
  // Until SSL_set_bio the BIOs belong to this code, so they are freed here on failure; BIO_free
  // accepts null, and ssl_ frees itself.
  if (!context->ssl_ || context->in_ == nullptr || context->out_ == nullptr) {
    BIO_free(context->in_);
    BIO_free(context->out_);
    ERR_clear_error();
    status = SEC_E_INSUFFICIENT_MEMORY;
    return nullptr;
  }
  // An empty in_ reports retry rather than end of file, so OpenSSL says WANT_READ and waits for
  // more input.
  BIO_set_mem_eof_return(context->in_, -1);
  // From here the SSL object owns both BIOs.
  SSL_set_bio(context->ssl_.get(), context->in_, context->out_);
  // This raw pointer stays set until the destructor clears it.
  SSL_set_app_data(context->ssl_.get(), context.get());
  SSL_set_msg_callback(context->ssl_.get(), MessageCallback);
  if (target != nullptr && *target != '\0' && !IsAddressLiteral(target))
    SSL_set_tlsext_host_name(context->ssl_.get(), target);
  SSL_set_connect_state(context->ssl_.get());
  // With no input, the first step produces the ClientHello.
  first = context->Continue({});
  status = first.status;
  return context;
}

SecurityContext::~SecurityContext() {
  if (ssl_) SSL_set_app_data(ssl_.get(), nullptr);
}

std::vector<BYTE> SecurityContext::TakeOutput() {
  // Drains everything pending in out_; an empty result means nothing to send.
  std::vector<BYTE> output(BIO_ctrl_pending(out_));
  if (!output.empty()) BIO_read(out_, output.data(), static_cast<int>(output.size()));
  return output;
}

int SecurityContext::ProvideClientCertificate(X509** certificate, EVP_PKEY** key) {
  X509Ptr own;
  EvpKeyPtr ownKey;
  // Ownership of the certificate and key passes to OpenSSL.
  if (credential_->ClientCertificate(own, ownKey)) {
    *certificate = own.release();
    *key = ownKey.release();
    return 1;
  }
  // The first miss suspends the handshake so the caller can supply credentials; a later miss,
  // after that chance, lets the handshake go on without a certificate.
  if (!certificateAsked_) {
    certificateAsked_ = true;
    return -1;  // the caller is told the credentials are incomplete
  }
  return 0;
}

void SecurityContext::NoteMessage(int writing, int contentType, const void* bytes, std::size_t length) {
  // Only incoming handshake messages after the handshake has ended count, and only with the
  // HelloRequest type byte; Decrypt reports and clears the flag.
  if (writing == 0 && established_ && contentType == SSL3_RT_HANDSHAKE && length > 0 &&
      static_cast<const BYTE*>(bytes)[0] == kHelloRequest)
    renegotiationAsked_ = true;
}

void SecurityContext::Established(bool value) {
  established_ = value;
  sizes_.cbMaximumMessage = kMaximumMessage;
  sizes_.cBuffers = 4;
  sizes_.cbBlockSize = 16;
  if (SSL_version(ssl_.get()) == TLS1_3_VERSION) {
    // Record header; tag and the inner content type.
    sizes_.cbHeader = kRecordHeaderSize;
    // 17 is the 16-byte AEAD tag plus the one-byte inner content type; TLS 1.3 has no explicit
    // nonce.
    sizes_.cbTrailer = 17;
    return;
  }
  // TLS 1.2 AEAD: AES-GCM carries an explicit 8-byte nonce, ChaCha20-Poly1305 none.
  const bool chacha = SSL_CIPHER_get_cipher_nid(SSL_get_current_cipher(ssl_.get())) == NID_chacha20_poly1305;
  sizes_.cbHeader = kRecordHeaderSize + (chacha ? 0 : 8);
  sizes_.cbTrailer = 16;
}

HandshakeStep SecurityContext::Continue(std::span<const BYTE> input) {
  ERR_clear_error();
  // Once a shutdown is requested, every call yields the close notify instead of a handshake step.
  if (shutdownRequested_) return Shutdown();
  HandshakeStep step;
  if (failed_ || established_) {
    // No second handshake: the context stays as it was.
    step.status = failed_ ? failure_ : SEC_E_UNSUPPORTED_FUNCTION;
    return step;
  }
  std::size_t offset = 0;
  // A prefix OpenSSL already took before stopping for a client certificate is skipped when the
  // call brings the same input again. E.g. 300 bytes in, a 100-byte record taken, then
  // WANT_X509_LOOKUP: the next call with those 300 bytes starts at offset 100. Other input starts
  // at 0, and the replay is dropped either way.
  if (!replay_.empty()) {
    if (input.size() >= replay_.size() && std::equal(replay_.begin(), replay_.end(), input.begin()))
      offset = replay_.size();
    replay_.clear();
  }
  for (;;) {
    const int result = SSL_do_handshake(ssl_.get());
    // consumed counts only whole records taken; any bytes after offset stay with the caller.
    if (result == 1) {
      Established(true);
      step.status = SEC_E_OK;
      step.token = TakeOutput();
      step.consumed = offset;
      return step;
    }
    switch (SSL_get_error(ssl_.get(), result)) {
      case SSL_ERROR_WANT_X509_LOOKUP:
        // What was taken is taken again by the next call, which brings the same input.
        replay_.assign(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(offset));
        step.status = SEC_I_INCOMPLETE_CREDENTIALS;
        return step;
      case SSL_ERROR_WANT_READ: {
        // Exactly one complete record goes in per turn, so the bytes consumed always end on a
        // record boundary.
        const RecordScan scan = ScanRecord(input.subspan(offset));
        // A malformed record fails the handshake through the common failure path below.
        if (scan.malformed) break;
        if (scan.length == 0) {
          step.token = TakeOutput();
          step.consumed = offset;
          // More input is asked for only when nothing was taken and nothing is to be sent; missing
          // comes from the scan.
          if (offset == 0 && step.token.empty()) {
            step.status = SEC_E_INCOMPLETE_MESSAGE;
            step.missing = scan.missing;
          } else {
            step.status = SEC_I_CONTINUE_NEEDED;
          }
          return step;
        }
        BIO_write(in_, input.data() + offset, static_cast<int>(scan.length));
        offset += scan.length;
        continue;
      }
      default:
        break;
    }
    // Failure is sticky: later calls return failure_ without running OpenSSL again.
    failed_ = true;
    failure_ = StatusOfFailure();
    step.status = failure_;
    step.token = TakeOutput();  // an alert for the server, when there is one
    step.consumed = offset;
    return step;
  }
}

HandshakeStep SecurityContext::Shutdown() {
  HandshakeStep step;
  // The close notify is written once, and only on an established connection; otherwise the token
  // is empty.
  if (established_ && !closed_) {
    SSL_shutdown(ssl_.get());
    closed_ = true;
    step.token = TakeOutput();
  }
  ERR_clear_error();
  return step;
}

std::vector<X509*> SecurityContext::PeerChain() const {
  std::vector<X509*> chain;
  // The pointers belong to the SSL object, with no reference taken here, so they last only as long
  // as it does.
  if (STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl_.get())) {
    for (int i = 0; i < sk_X509_num(sent); ++i) chain.push_back(sk_X509_value(sent, i));
  }
  return chain;
}

std::vector<std::vector<BYTE>> SecurityContext::RequestedIssuers() const {
  std::vector<std::vector<BYTE>> issuers;
  STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(ssl_.get());
  for (int i = 0; names != nullptr && i < sk_X509_NAME_num(names); ++i) {
    unsigned char* der = nullptr;
    // The issuers named in the server's certificate request, DER-encoded like CryptoAPI name
    // blobs; names that fail to encode are skipped.
    const int length = i2d_X509_NAME(sk_X509_NAME_value(names, i), &der);
    if (length > 0) issuers.emplace_back(der, der + length);
    OPENSSL_free(der);
  }
  return issuers;
}

SECURITY_STATUS SecurityContext::Encrypt(BYTE* header, BYTE* data, std::size_t length, BYTE* trailer,
                                         std::size_t& trailerUsed) {
  ERR_clear_error();
  if (!established_ || closed_) return SEC_E_CONTEXT_EXPIRED;
  // At most one record's worth of plaintext, and never empty.
  if (length == 0 || length > sizes_.cbMaximumMessage) return SEC_E_INVALID_PARAMETER;
  TakeOutput();  // nothing the caller did not ask for goes out in front of its record
  std::size_t written = 0;
  if (SSL_write_ex(ssl_.get(), data, length, &written) != 1 || written != length) {
    ERR_clear_error();
    return SEC_E_ENCRYPT_FAILURE;
  }
  const std::vector<BYTE> record = TakeOutput();
  // framed is header plus data; whatever follows, up to cbTrailer, is the trailer. E.g. a record
  // of cbHeader + length + 16 bytes gives trailerUsed 16.
  const std::size_t framed = sizes_.cbHeader + length;
  // One record laid out as header, data and trailer; anything else (a key update the
  // server asked for, which would go out in front) cannot be handed out in place.
  if (record.size() < framed || record.size() > framed + sizes_.cbTrailer ||
      ScanRecord(record).length != record.size())
    return SEC_E_ENCRYPT_FAILURE;
  std::memcpy(header, record.data(), sizes_.cbHeader);
  std::memcpy(data, record.data() + sizes_.cbHeader, length);
  trailerUsed = record.size() - framed;
  std::memcpy(trailer, record.data() + framed, trailerUsed);
  return SEC_E_OK;
}

SECURITY_STATUS SecurityContext::Decrypt(BYTE* bytes, std::size_t size, DecryptedRecord& record) {
  ERR_clear_error();
  record = {};
  if (!established_) return SEC_E_CONTEXT_EXPIRED;
  if (closed_) return SEC_I_CONTEXT_EXPIRED;
  // One record per call, decrypted in place in the caller's buffer.
  const RecordScan scan = ScanRecord({bytes, size});
  if (scan.malformed) return SEC_E_ILLEGAL_MESSAGE;
  if (scan.length == 0) {
    record.missing = scan.missing;
    return SEC_E_INCOMPLETE_MESSAGE;
  }
  BIO_write(in_, bytes, static_cast<int>(scan.length));
  std::vector<BYTE> plain(kMaxRecordBody);
  std::size_t read = 0;
  SECURITY_STATUS status = SEC_E_OK;
  if (SSL_read_ex(ssl_.get(), plain.data(), plain.size(), &read) != 1) {
    read = 0;
    // Called with 0 as the result, since SSL_read_ex returns 0 when it fails.
    switch (SSL_get_error(ssl_.get(), 0)) {
      case SSL_ERROR_WANT_READ:  // a handshake message after the handshake, or a warning
        status = renegotiationAsked_ ? SEC_I_RENEGOTIATE : SEC_E_OK;
        renegotiationAsked_ = false;
        break;
      case SSL_ERROR_ZERO_RETURN:
        // The server sent a close notify; later Decrypt calls return SEC_I_CONTEXT_EXPIRED.
        closed_ = true;
        status = SEC_I_CONTEXT_EXPIRED;
        break;
      default: {
        // The failing record's unread bytes are then discarded from in_, so a later call does not
        // meet them again.
        const int reason = ERR_GET_REASON(ERR_peek_last_error());
        ERR_clear_error();
        (void)BIO_reset(in_);
        // A TLS 1.3 server checks the client's certificate after the handshake: its alert
        // says that it wanted one.
        return reason == SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED ? SEC_E_INCOMPLETE_CREDENTIALS
                                                                 : SEC_E_DECRYPT_FAILURE;
      }
    }
  }
  TakeOutput();  // answers to what was read (warnings) are not sent
  ERR_clear_error();
  record.length = scan.length;
  record.data = read;
  // The plaintext sits right after the header, the header shrinking so header and data never
  // exceed the record; the rest is trailer. E.g. a 24-byte record with no data and cbHeader 13
  // gives header 13, trailer 11; a record of cbHeader + 100 + 16 with 100 bytes read gives trailer
  // 16.
  record.header = std::min<std::size_t>(sizes_.cbHeader, scan.length - read);
  std::memcpy(bytes + record.header, plain.data(), read);
  record.trailer = scan.length - record.header - read;
  return status;
}

}  // namespace sspi
