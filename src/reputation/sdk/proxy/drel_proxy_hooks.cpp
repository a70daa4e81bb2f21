// The hooks that carry the handshake's tokens in CONNECT requests and take the proxy's
// challenge out of its answers.
#include <cstdlib>
#include <cstring>

#include "reputation/sdk/proxy/drel_authdata_record.h"
#include "reputation/sdk/crypto/drel_base64.h"
#include "reputation/sdk/net/drel_http.h"
#include "reputation/sdk/net/drel_http_text.h"
#include "reputation/sdk/proxy/drel_proxy.h"

namespace {

constexpr std::size_t kHeaderValueSize = 2048;

int WrapToken(Drel_SocketAuthData* record, const unsigned char* data, int length, unsigned char** out, int* out_length,
              int scheme) {
  if (record == nullptr || out == nullptr || out_length == nullptr) return 0;
  *out = nullptr;
  *out_length = 0;
  Drel_HttpProxyRequest request{};
  if (Drel_HttpProxyConnectRequest(record->tunnelHost, static_cast<uint16_t>(record->tunnelPort), nullptr, nullptr,
                                   nullptr, data, length, &request, scheme) != 1)
    return 0;
  // The request's buffer goes to the caller; it sends the text without its terminator.
  *out_length = static_cast<int>(std::strlen(request.text));
  *out = reinterpret_cast<unsigned char*>(request.text);
  return 1;
}

}  // namespace

extern "C" {

int authdata_proxy_ntlm_before_send(Drel_SocketAuthData* record, const unsigned char* data, int length,
                                    unsigned char** out, int* out_length, int* out_close) noexcept {
  (void)out_close;
  return WrapToken(record, data, length, out, out_length, DREL_PROXY_SCHEME_NTLM);
}

int authdata_proxy_kerberos_before_send(Drel_SocketAuthData* record, const unsigned char* data, int length,
                                        unsigned char** out, int* out_length, int* out_close) noexcept {
  (void)out_close;
  return WrapToken(record, data, length, out, out_length, DREL_PROXY_SCHEME_NEGOTIATE);
}

int authdata_proxy_after_receive(Drel_SocketAuthData* record, const unsigned char* data, int length,
                                 unsigned char** out, int* out_length, int* out_close) noexcept {
  (void)record;
  if (out == nullptr || out_length == nullptr) return 0;
  *out = nullptr;
  *out_length = 0;
  if (data == nullptr || length < 0) return 0;
  const auto* bytes = reinterpret_cast<const char*>(data);
  const auto size = static_cast<std::size_t>(length);
  const std::size_t header = Drel_HttpHeaderLength(bytes, size);
  if (header == 0) return 1;  // the header block is still incomplete
  int close = 0;
  if (Drel_HttpParseStatus(bytes, size, nullptr, &close) != 1) return 0;
  if (out_close != nullptr) *out_close = close;
  char value[kHeaderValueSize];
  if (Drel_HttpHeaderGet(bytes, size, "Content-Length", value, sizeof value) != 1) return 0;
  if (size < header + static_cast<std::size_t>(drel::LeadingNumber(value))) return 1;  // the body is still coming
  if (Drel_HttpHeaderGet(bytes, size, "Proxy-Authenticate", value, sizeof value) != 1 || value[0] == '\0') return 0;

  // The token follows the scheme word and the blanks behind it.
  const char* token = value;
  while (*token != '\0' && *token != ' ' && *token != '\t') ++token;
  while (*token == ' ' || *token == '\t') ++token;
  const std::size_t valueLength = std::strlen(value);
  auto decoded = static_cast<unsigned char*>(std::malloc(4 * valueLength + 1));
  if (decoded == nullptr) return 0;
  int32_t count = 0;
  // An answer without a token carries no challenge: the handshake cannot go on.
  if (Drel_Base64Decode(token, decoded, static_cast<int32_t>(4 * valueLength + 1), &count) != 1 || count <= 0) {
    std::free(decoded);
    return 0;
  }
  *out = decoded;
  *out_length = count;
  return 1;
}

}  // extern "C"
