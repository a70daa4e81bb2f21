#include <string.h>

#include <cstdlib>
#include <cstring>

#include "reputation/sdk/crypto/drel_base64.h"
#include "reputation/sdk/proxy/drel_proxy.h"
#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/base/secret_bytes.h"

namespace {

// The host fills both the request line and the Host header; the port is formatted with %d.
constexpr char kPlainRequest[] =
    "CONNECT %s:%d HTTP/1.1\r\nHost: %s\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n\r\n";
constexpr char kCredentialRequest[] =
    "CONNECT %s:%d HTTP/1.1\r\nHost: %s\r\nProxy-Authorization: %s %s\r\nConnection: Keep-Alive\r\n"
    "Proxy-Connection: Keep-Alive\r\n\r\n";

// If both bits are set, NTLM wins; with neither set the word is Basic.
const char* SchemeWord(int scheme) {
  if ((scheme & DREL_PROXY_SCHEME_NTLM) != 0) return "NTLM";
  if ((scheme & DREL_PROXY_SCHEME_NEGOTIATE) != 0) return "Negotiate";
  return "Basic";
}

// The Basic credentials "user@domain:password" or "user:password".
drel::SecretBytes BasicCredentials(const char* user, const char* domain, const char* password) {
  const std::size_t userLength = std::strlen(user);
  const std::size_t domainLength = domain != nullptr ? std::strlen(domain) : 0;
  const std::size_t passwordLength = password != nullptr ? std::strlen(password) : 0;
  drel::SecretBytes text;
  text.reserve(userLength + domainLength + passwordLength + 2);
  text.insert(text.end(), user, user + userLength);
  if (domainLength != 0) {
    text.push_back('@');
    text.insert(text.end(), domain, domain + domainLength);
  }
  text.push_back(':');
  if (passwordLength != 0) text.insert(text.end(), password, password + passwordLength);
  return text;
}

// The base64 of the bytes in a work buffer of 4 x length + 2 bytes; empty on failure.
drel::SecretBytes Base64Of(const unsigned char* bytes, std::size_t length) {
  // Example: 3 bytes get a 14-byte buffer, well over the 4 characters they encode to. The buffer
  // keeps that full size.
  drel::SecretBytes text(4 * length + 2);
  if (Drel_Base64Encode(bytes, static_cast<int32_t>(length), reinterpret_cast<char*>(text.data()),
                        static_cast<int32_t>(text.size())) <= 0)
    text.clear();
  return text;
}

// Formats into a buffer of 2,048 bytes, grown by 2,048 until the request fits.
bool Format(Drel_HttpProxyRequest* out, const char* host, uint16_t port, const char* word, const char* credentials) {
  for (std::size_t size = DREL_PROXY_REQUEST_STEP;; size += DREL_PROXY_REQUEST_STEP) {
    auto* buffer = static_cast<char*>(std::malloc(size));
    if (buffer == nullptr) return false;
    const int needed = word == nullptr
                           ? Drel_SNPrintf(buffer, size, kPlainRequest, host, port, host)
                           : Drel_SNPrintf(buffer, size, kCredentialRequest, host, port, host, word, credentials);
    // The text fits only when needed is strictly less than size, leaving room for the terminator.
    // Example: needed 2,100 in 2,048 bytes frees the buffer and retries with twice the step.
    if (needed >= 0 && static_cast<std::size_t>(needed) < size) {
      out->text = buffer;
      out->size = size;
      return true;
    }
    // A buffer that was too small may hold part of the credentials, so it is wiped before it is
    // freed.
    explicit_bzero(buffer, size);
    std::free(buffer);
    if (needed < 0) return false;
  }
}

}  // namespace

extern "C" {

void Drel_HttpProxyRequestFree(Drel_HttpProxyRequest* request) noexcept {
  if (request == nullptr) return;
  // Wipes the whole allocated size, then resets the fields so a second call finds null and does
  // nothing.
  if (request->text != nullptr) explicit_bzero(request->text, request->size);
  std::free(request->text);
  *request = {nullptr, 0};
}

int Drel_HttpProxyConnectRequest(const char* tunnel_host, uint16_t tunnel_port, const char* user, const char* domain,
                                 const char* password, const unsigned char* token, int token_length,
                                 Drel_HttpProxyRequest* out_request, int scheme) noexcept {
  if (out_request == nullptr) return 0;
  *out_request = {nullptr, 0};
  if (tunnel_host == nullptr || *tunnel_host == '\0' || tunnel_port == 0) return 0;
  // Token and length must agree: a token with length 0, a length without a token, or a negative
  // length gives 0.
  if ((token == nullptr) != (token_length == 0) || token_length < 0) return 0;
  drel::SecretBytes credentials;
  // A token takes precedence over user credentials. With neither, a plain request is formatted and
  // scheme is ignored.
  if (token != nullptr) {
    credentials = Base64Of(token, static_cast<std::size_t>(token_length));
  } else if (user != nullptr && *user != '\0') {
    const drel::SecretBytes text = BasicCredentials(user, domain, password);
    credentials = Base64Of(text.data(), text.size());
  } else {
    return Format(out_request, tunnel_host, tunnel_port, nullptr, nullptr) ? 1 : 0;
  }
  // An empty result means the base64 encoding failed, so no request is produced.
  if (credentials.empty()) return 0;
  return Format(out_request, tunnel_host, tunnel_port, SchemeWord(scheme),
                reinterpret_cast<const char*>(credentials.data()))
             ? 1
             : 0;
}

}  // extern "C"
