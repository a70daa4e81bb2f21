/*
 * Reads one HTTP response from a socket into the caller's buffer in at most five receives, each
 * after waiting for readability. After every receive, completeness is judged with
 * Drel_HttpHeaderLength and Drel_HttpHeaderGet.
 */
#include "reputation/sdk/net/drel_http.h"
#include "reputation/sdk/net/drel_http_text.h"

namespace {

constexpr int kMostReceives = 5;
// Room for six digits and the terminator, with one to spare.
constexpr std::size_t kContentLengthSize = 8;

}  // namespace

extern "C" int Drel_HttpReadResponse(Drel_Socket socket, int timeout_ms, char* buffer, size_t buffer_size,
                                     size_t* out_length) noexcept {
  if (buffer == nullptr || out_length == nullptr) return 0;
  *out_length = 0;
  for (int pass = 0; pass < kMostReceives; ++pass) {
    if (Drel_SocketSelect(socket, 1, 0, timeout_ms) != DREL_SOCKET_WAIT_READABLE) return 0;
    const size_t room = buffer_size - *out_length;
    // Drel_SocketRecv takes an int, so larger room is clamped to INT_MAX.
    const int received = Drel_SocketRecv(socket, buffer + *out_length, room > INT_MAX ? INT_MAX : static_cast<int>(room));
    if (received <= 0) return 0;
    *out_length += static_cast<size_t>(received);

    const size_t headerLength = Drel_HttpHeaderLength(buffer, *out_length);
    if (headerLength == 0) continue;
    char contentLength[kContentLengthSize];
    if (Drel_HttpHeaderGet(buffer, *out_length, "Content-Length", contentLength, sizeof contentLength) == 0) return 0;
    // A missing Content-Length reads as 0. With a 100-byte header block and Content-Length 20, the
    // response is complete at 120 bytes.
    if (*out_length >= headerLength + static_cast<size_t>(drel::LeadingNumber(contentLength))) return 1;
  }
  return 0;
}
