/*
 * Opens an HTTP CONNECT tunnel through a proxy. The request is formatted into a fixed 4,096-byte
 * buffer and sent, then wiped when its scope ends, before any answer is read. The answer is
 * gathered into another fixed buffer until it ends with a blank line. It is accepted only when it
 * starts with status 200 after an HTTP/1.0 or HTTP/1.1 version.
 */
#include "reputation/libfeedback/transmission/proxy_tunnel.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <string_view>

#include "reputation/libfeedback/feedback.h"
#include "reputation/libfeedback/transmission/feedback_socket.h"
#include "reputation/libfeedback/secret_text.h"

namespace feedback {
namespace {

constexpr std::size_t kTunnelBufferSize = 4096;
// Answers shorter than this are never taken as complete, even when they end with a blank line.
constexpr std::size_t kShortestAnswer = 16;
constexpr std::string_view kEndOfAnswer = "\r\n\r\n";

// The request, in `request`, wiped once sent since it may carry the credentials.
class Request {
 public:
  ~Request() { OPENSSL_cleanse(text_, sizeof text_); }

  // False when it does not fit.
  bool Format(const std::string& address, std::uint16_t port, const SecretText& credentials) {
    // snprintf returns the length the full text would need, so a value of the buffer size or more
    // means it was cut off.
    const int length =
        credentials.Empty()
            ? std::snprintf(text_, sizeof text_, "CONNECT %s:%d HTTP/1.0\r\nUser-agent: libfeedback 1.1\r\n\r\n",
                            address.c_str(), port)
            : std::snprintf(text_, sizeof text_,
                            "CONNECT %s:%d HTTP/1.0\r\nUser-agent: libfeedback 1.1\r\nProxy-Authorization: Basic %s\r\n\r\n",
                            address.c_str(), port, credentials.Get().c_str());
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof text_) return false;
    length_ = static_cast<std::size_t>(length);
    return true;
  }
  std::string_view Text() const { return {text_, length_}; }

 private:
  char text_[kTunnelBufferSize] = {};
  std::size_t length_ = 0;
};

bool Accepted(std::string_view answer) {
  return answer.starts_with("HTTP/1.0 200") || answer.starts_with("HTTP/1.1 200");
}

}  // namespace

int OpenTunnel(int socket, const std::string& serverAddress, std::uint16_t serverPort, const SecretText& credentials,
               const Deadline& deadline, Waiter& waiter) {
  {
    Request request;
    if (!request.Format(serverAddress, serverPort, credentials)) return frc_BAD_ARG;
    if (const int sent = SendAll(socket, request.Text(), deadline, waiter); sent != frc_OK) return sent;
  }
  char answer[kTunnelBufferSize];
  std::size_t length = 0;
  for (;;) {
    // One byte always stays unused; a buffer filled without the end of the answer ends the
    // attempt.
    if (length >= kTunnelBufferSize - 1) return frc_NETWORK_READ;
    std::size_t received = 0;
    if (const int read = ReceiveSome(socket, answer + length, kTunnelBufferSize - 1 - length, received, deadline, waiter);
        read != frc_OK)
      return read;
    length += received;
    const std::string_view text(answer, length);
    // Only the end of all bytes read so far is tested, so bytes after the blank line in the same
    // read keep the loop reading; "HTTP/1.1 200 OK\r\n\r\n", 19 bytes, passes both tests and gives
    // frc_OK.
    if (length >= kShortestAnswer && text.ends_with(kEndOfAnswer)) return Accepted(text) ? frc_OK : frc_NETWORK_CONNECT;
  }
}

}  // namespace feedback
