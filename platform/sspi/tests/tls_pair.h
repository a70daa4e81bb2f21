// The package's client and an OpenSSL server joined in memory: each side's bytes are handed
// to the other by the test, in the pieces the test chooses.
#pragma once

#include <ptxtest/loopback_tls_server.h>
#include <schannel.h>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>
#include <vector>

namespace sspitest {

using Bytes = std::vector<BYTE>;

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The server's side: an SSL object of a loopback server's context between memory buffers.
class MemoryServer {
 public:
  explicit MemoryServer(SSL_CTX* context) : ssl_(SSL_new(context)) {
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(in_, -1);
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
  }
  ~MemoryServer() { SSL_free(ssl_); }
  MemoryServer(const MemoryServer&) = delete;
  MemoryServer& operator=(const MemoryServer&) = delete;

  // Takes the client's bytes and runs the handshake as far as they go; true when done.
  bool Take(const Bytes& bytes) {
    if (!bytes.empty()) BIO_write(in_, bytes.data(), static_cast<int>(bytes.size()));
    ERR_clear_error();
    return SSL_do_handshake(ssl_) == 1;
  }
  Bytes Output() {
    Bytes bytes(BIO_ctrl_pending(out_));
    if (!bytes.empty()) BIO_read(out_, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
  }
  // Encrypts application data as one record per Write.
  void Write(const std::string& data) { SSL_write(ssl_, data.data(), static_cast<int>(data.size())); }
  // Application data from the client's bytes; the close notification gives `closed`.
  std::string Read(const Bytes& bytes, bool* closed = nullptr) {
    if (!bytes.empty()) BIO_write(in_, bytes.data(), static_cast<int>(bytes.size()));
    std::string data;
    char buffer[20000];
    std::size_t n = 0;
    ERR_clear_error();
    while (SSL_read_ex(ssl_, buffer, sizeof buffer, &n) == 1) data.append(buffer, n);
    if (closed != nullptr) *closed = SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN;
    ERR_clear_error();
    return data;
  }
  SSL* ssl() const { return ssl_; }

 private:
  SSL* ssl_;
  BIO* in_;
  BIO* out_;
};

constexpr ULONG kRequest = 0xC11C;

inline SCHANNEL_CRED Description(DWORD protocols = 0, PCCERT_CONTEXT* certificate = nullptr) {
  SCHANNEL_CRED description{};
  description.dwVersion = SCHANNEL_CRED_VERSION;
  description.grbitEnabledProtocols = protocols;
  description.dwFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
  if (certificate != nullptr) {
    description.cCreds = 1;
    description.paCred = certificate;
  }
  return description;
}

// The package's client side, one call at a time.
class Client {
 public:
  explicit Client(SCHANNEL_CRED description = Description()) {
    status_ = AcquireCredentialsHandleA(nullptr, UNISP_NAME_A, SECPKG_CRED_OUTBOUND, nullptr, &description, nullptr,
                                        nullptr, &credential_, nullptr);
  }
  ~Client() {
    if (haveContext_) DeleteSecurityContext(&context_);
    FreeCredentialsHandle(&credential_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  SECURITY_STATUS acquired() const { return status_; }
  CtxtHandle* context() { return &context_; }

  // One call with `input`; the token, what the package reported in the second input buffer.
  SECURITY_STATUS Step(const Bytes& input, Bytes& token, SecBuffer& second, const char* target = "localhost",
                       CredHandle* credential = nullptr) {
    Bytes copy = input;
    SecBuffer in[2] = {{static_cast<ULONG>(copy.size()), SECBUFFER_TOKEN, copy.data()}, {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    const SECURITY_STATUS status = InitializeSecurityContextA(
        credential != nullptr ? credential : &credential_, haveContext_ ? &context_ : nullptr, target, kRequest, 0, 0,
        haveContext_ ? &inDesc : nullptr, 0, haveContext_ ? nullptr : &context_, &outDesc, &attributes, nullptr);
    if (!haveContext_ && status >= 0) haveContext_ = true;
    token.assign(static_cast<BYTE*>(out.pvBuffer), static_cast<BYTE*>(out.pvBuffer) + out.cbBuffer);
    if (out.pvBuffer != nullptr) FreeContextBuffer(out.pvBuffer);
    second = in[1];
    lastAttributes = attributes;
    return status;
  }

  // Runs the handshake against the server; each side takes all the other has sent. The
  // final status (0 on success); the server's bytes that came after the handshake.
  SECURITY_STATUS Handshake(MemoryServer& server, Bytes* extra = nullptr, const char* target = "localhost") {
    Bytes token;
    SecBuffer second{};
    SECURITY_STATUS status = Step({}, token, second, target);
    Bytes pending;
    for (int round = 0; round < 20; ++round) {
      server.Take(token);
      pending = Concat(pending, server.Output());
      status = Step(pending, token, second, target);
      if (status == SEC_I_INCOMPLETE_CREDENTIALS) continue;
      if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_OK) return status;
      pending = second.BufferType == SECBUFFER_EXTRA ? Bytes(pending.end() - second.cbBuffer, pending.end()) : Bytes{};
      if (status == SEC_E_OK) {
        server.Take(token);
        if (extra != nullptr) *extra = pending;
        return status;
      }
    }
    return SEC_E_INTERNAL_ERROR;
  }

  SECURITY_STATUS Encrypt(const std::string& text, Bytes& record) {
    SecPkgContext_StreamSizes sizes{};
    EXPECT_EQ(QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes), SEC_E_OK);
    record.assign(sizes.cbHeader + text.size() + sizes.cbTrailer, 0);
    std::copy(text.begin(), text.end(), record.begin() + sizes.cbHeader);
    SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                            {static_cast<ULONG>(text.size()), SECBUFFER_DATA, record.data() + sizes.cbHeader},
                            {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + text.size()},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = EncryptMessage(&context_, 0, &message, 0);
    record.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    return status;
  }

  // Decrypts the first record of `bytes` in place; the plain text and the extra count.
  SECURITY_STATUS Decrypt(Bytes& bytes, std::string& plain, ULONG& extra, ULONG* missing = nullptr) {
    SecBuffer buffers[4] = {{static_cast<ULONG>(bytes.size()), SECBUFFER_DATA, bytes.data()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = DecryptMessage(&context_, &message, 0, nullptr);
    plain.clear();
    extra = 0;
    for (const SecBuffer& b : buffers) {
      if (b.BufferType == SECBUFFER_DATA) plain.assign(static_cast<char*>(b.pvBuffer), b.cbBuffer);
      if (b.BufferType == SECBUFFER_EXTRA) extra = b.cbBuffer;
      if (b.BufferType == SECBUFFER_MISSING && missing != nullptr) *missing = b.cbBuffer;
    }
    return status;
  }

  // Takes what the server sent after the handshake (session tickets): true when every
  // record decrypted to nothing.
  bool TakePostHandshake(Bytes bytes) {
    std::string plain;
    ULONG more = 0;
    while (!bytes.empty()) {
      if (Decrypt(bytes, plain, more) != SEC_E_OK || !plain.empty()) return false;
      bytes = Bytes(bytes.end() - more, bytes.end());
    }
    return true;
  }

  ULONG lastAttributes = 0;

 private:
  SECURITY_STATUS status_;
  CredHandle credential_{};
  CtxtHandle context_{};
  bool haveContext_ = false;
};

}  // namespace sspitest
