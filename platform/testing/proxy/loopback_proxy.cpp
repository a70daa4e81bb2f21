/*
 * A proxy on the loopback address for tests of clients that tunnel through one. The listener hands
 * each accepted connection to a Session, which reads requests up to their blank line, records each
 * with the proxy, and answers it. The answer comes from the options' script at the request's
 * index, or else from the rules for Proxy-Authorization: none, Basic, or NTLM through an acceptor.
 * After a 200 the session relays bytes until a side closes. Sessions share the request list, the
 * answered count and its condition variable under lock_, and the proxy's stopping_ flag or a
 * session's deadline ends every wait within one poll slice.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <ptxtest/loopback_proxy.h>
#include <ptxtest/ntlm_acceptor.h>
#include <win32/base/unique_fd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string_view>

namespace ptxtest {
namespace {

// Each poll waits at most this long, so a stop or a passed deadline is seen within 50 ms.
constexpr int kSliceMillis = 50;
constexpr char kAddress[] = "127.0.0.1";

// EVP_EncodeBlock writes 4 characters per 3 bytes, rounded up, plus a terminating NUL, hence the
// +1; the resize drops the NUL (5 bytes give 8 characters).
std::string Base64(const std::vector<unsigned char>& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// EVP_DecodeBlock counts padding as decoded bytes, so the trailing '=' (at most two) are
// subtracted: "QQ==" gives 3, less 2 padding, 1 byte. Empty text or a length not a multiple of 4
// is refused.
std::optional<std::vector<unsigned char>> Unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  const int length =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

// ASCII letters only, whatever the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of the first header line of that name (case-insensitive), without the blanks
// around it.
std::string HeaderValue(std::string_view request, std::string_view name) {
  // Starts after the first CRLF, so the request line is never taken for a header.
  std::size_t line = request.find("\r\n");
  // The final empty line of "\r\n\r\n" leaves line + 2 equal to the size, which ends the loop.
  while (line != std::string_view::npos && line + 2 < request.size()) {
    const std::size_t start = line + 2;
    const std::size_t end = request.find("\r\n", start);
    const std::string_view text = request.substr(start, end == std::string_view::npos ? end : end - start);
    const std::size_t colon = text.find(':');
    // The name must fill exactly the text before the colon, so a blank before the colon or a
    // longer name never matches.
    if (colon != std::string_view::npos && colon == name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < colon && same; ++i) same = Lower(text[i]) == Lower(name[i]);
      if (same) {
        std::string_view value = text.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        return std::string(value);
      }
    }
    line = end;
  }
  return {};
}

// True only when poll reports the socket ready, which includes hang-up or error; recv or send then
// tells which. False on stop, deadline or a poll error other than EINTR.
bool WaitFor(int socket, short events, const std::atomic<bool>& stopping,
             std::chrono::steady_clock::time_point deadline) {
  while (!stopping && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{socket, events, 0};
    const int ready = poll(&wait, 1, kSliceMillis);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace

// One connection of a client.
class LoopbackProxy::Session {
 public:
  // The deadline is set once, kSessionLimit from the connection's start, and bounds every read,
  // send and relay of the session, not each request.
  Session(LoopbackProxy& proxy, int socket, int number)
      : proxy_(proxy), socket_(socket), number_(number), deadline_(std::chrono::steady_clock::now() + kSessionLimit) {}

  void Run() {
    std::string request;
    // ReadRequest keeps any bytes after the blank line in pending_ for the next request or for the
    // relay.
    while (ReadRequest(request)) {
      const std::size_t index = proxy_.Record(number_, request);
      bool open = false;
      bool closing = false;
      const std::string answer = Answer(index, request, open, closing);
      const bool sent = Send(answer);
      {
        std::lock_guard guard(proxy_.lock_);
        // Counted even when the send failed, so WaitForRequests also wakes for answers the client
        // never got.
        ++proxy_.answeredCount_;
      }
      proxy_.answered_.notify_all();
      // Returning ends the session, whose UniqueFd closes the client's socket.
      if (!sent || closing) return;
      if (open) {
        Relay();
        return;
      }
    }
  }

 private:
  bool Stopping() const { return proxy_.stopping_ || std::chrono::steady_clock::now() >= deadline_; }

  // Only headers are read; a request body would be taken as the start of the next request.
  bool ReadRequest(std::string& request) {
    for (;;) {
      if (const std::size_t end = pending_.find("\r\n\r\n"); end != std::string::npos) {
        request = pending_.substr(0, end + 4);
        pending_.erase(0, end + 4);
        return true;
      }
      if (!WaitFor(socket_.get(), POLLIN, proxy_.stopping_, deadline_)) return false;
      char buffer[4096];
      const ssize_t received = recv(socket_.get(), buffer, sizeof buffer, 0);
      if (received == 0) return false;
      if (received < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return false;
      }
      pending_.append(buffer, static_cast<std::size_t>(received));
    }
  }

  bool Send(std::string_view bytes) {
    // answerPiece 0 sends the answer at once; otherwise a 25-byte answer with pieces of 10 leaves
    // as 10, 10 and 5 bytes, with two 20 ms pauses.
    const std::size_t piece = proxy_.options_.answerPiece;
    bool first = true;
    while (!bytes.empty()) {
      // Pieces leave apart, so that the client receives them in several reads.
      if (!first && piece != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      first = false;
      std::size_t left = piece == 0 ? bytes.size() : std::min(piece, bytes.size());
      while (left > 0) {
        if (!WaitFor(socket_.get(), POLLOUT, proxy_.stopping_, deadline_)) return false;
        const ssize_t sent = send(socket_.get(), bytes.data(), left, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        left -= static_cast<std::size_t>(sent);
      }
    }
    return true;
  }

  // One Proxy-Authenticate line per offer, in order; only the offer "Basic" gets a realm.
  std::string Challenge(bool& closing) const {
    const LoopbackProxyOptions& options = proxy_.options_;
    std::string text = "HTTP/1.1 407 Proxy Authentication Required\r\n";
    for (const std::string& offer : options.offers) {
      text += "Proxy-Authenticate: " + offer + (offer == "Basic" ? " realm=\"loopback\"" : "") + "\r\n";
    }
    if (options.closeAfterChallenge) {
      text += "Connection: close\r\n";
      closing = true;
    }
    return text + "Content-Length: 0\r\n\r\n";
  }

  std::string Open(bool& open) const {
    open = true;
    // openExtraHeaders is inserted as is before the final CRLF.
    return "HTTP/1.1 200 Connection established\r\n" + proxy_.options_.openExtraHeaders + "\r\n";
  }

  static std::string Forbidden(bool& closing) {
    closing = true;
    return "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  }

  // NTLM through the acceptor: the challenge keeps the connection for the answer.
  std::string Ntlm(const std::string& token, bool& open, bool& closing) {
    // The acceptor lives across requests of one connection, since NTLM's challenge is answered on
    // the next request; without a user file or with a token that is not Base64, the plain
    // challenge is sent.
    const auto bytes = Unbase64(token);
    if (proxy_.options_.ntlmUserFile.empty() || !bytes) return Challenge(closing);
    if (!acceptor_) acceptor_ = std::make_unique<NtlmAcceptor>(proxy_.options_.ntlmUserFile, kAddress);
    std::vector<unsigned char> reply;
    switch (acceptor_->Step(*bytes, reply)) {
      case NtlmAcceptor::Outcome::kContinue:
        return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " + Base64(reply) +
               "\r\nContent-Length: 0\r\n\r\n";
      case NtlmAcceptor::Outcome::kAccepted:
        // Dropped on acceptance or refusal, so a later handshake on this connection starts afresh.
        acceptor_.reset();
        return Open(open);
      case NtlmAcceptor::Outcome::kRefused:
        break;
    }
    acceptor_.reset();
    return Challenge(closing);
  }

  std::string Answer(std::size_t index, const std::string& request, bool& open, bool& closing) {
    // Script entries are indexed by the request's place among all connections' requests, not
    // within this one.
    switch (proxy_.Scripted(index)) {
      case ProxyReply::kOpen:
        return Open(open);
      case ProxyReply::kChallenge:
        return Challenge(closing);
      case ProxyReply::kForbidden:
        return Forbidden(closing);
      case ProxyReply::kHangUp:
        closing = true;
        // An empty answer sends nothing and succeeds, so the connection just closes.
        return {};
      case ProxyReply::kNotHttp:
        closing = true;
        return "SSH-2.0-OpenSSH\r\n\r\n";
      case ProxyReply::kByRules:
        break;
    }
    const LoopbackProxyOptions& options = proxy_.options_;
    const std::string authorization = HeaderValue(request, "Proxy-Authorization");
    if (authorization.empty()) {
      if (options.openWithoutCredentials) return Open(open);
      if (options.forbid) return Forbidden(closing);
      return Challenge(closing);
    }
    // The scheme is compared case-sensitively; a header with no blank has empty credentials.
    const std::size_t blank = authorization.find(' ');
    const std::string scheme = authorization.substr(0, blank);
    const std::string credentials = blank == std::string::npos ? "" : authorization.substr(blank + 1);
    if (scheme == "Basic") {
      const auto decoded = Unbase64(credentials);
      // With empty basicCredentials, Basic never opens.
      const bool right = decoded && !options.basicCredentials.empty() &&
                         std::string(decoded->begin(), decoded->end()) == options.basicCredentials;
      return right ? Open(open) : Challenge(closing);
    }
    if (scheme == "NTLM") return Ntlm(credentials, open, closing);
    // Any other scheme gets the challenge again.
    return Challenge(closing);  // Negotiate: no KDC to ask
  }

  // Copies bytes both ways between the client and the target until one side closes.
  void Relay() {
    // With port 0 there is no target: the client's bytes are read and dropped until it closes.
    const std::uint16_t port = proxy_.options_.relayPort;
    int target = -1;
    if (port != 0) {
      target = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(target);
        return;
      }
      // Bytes the client sent after the blank line go to the target first, before anything newly
      // read.
      if (!pending_.empty() && send(target, pending_.data(), pending_.size(), MSG_NOSIGNAL) < 0) {
        close(target);
        return;
      }
    }
    char buffer[16384];
    while (!Stopping()) {
      pollfd waits[2] = {{socket_.get(), POLLIN, 0}, {target, POLLIN, 0}};
      // Without a target only the client's entry is polled.
      const int ready = poll(waits, target >= 0 ? 2 : 1, kSliceMillis);
      if (ready < 0 && errno != EINTR) break;
      bool ended = false;
      for (int i = 0; i < 2 && !ended; ++i) {
        // Hang-up or error also leads to recv, whose 0 or failure ends the relay.
        if (waits[i].fd < 0 || (waits[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t received = recv(waits[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (received < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (received <= 0) {
          ended = true;
          break;
        }
        // Entry 0 is the client, so its bytes go to the target, and the target's to the client.
        const int to = i == 0 ? target : socket_.get();
        if (to >= 0 && !SendAllTo(to, buffer, static_cast<std::size_t>(received))) ended = true;
      }
      if (ended) break;
    }
    if (target >= 0) close(target);
  }

  bool SendAllTo(int to, const char* bytes, std::size_t length) {
    while (length > 0) {
      if (!WaitFor(to, POLLOUT, proxy_.stopping_, deadline_)) return false;
      // MSG_DONTWAIT because the target socket was made blocking; WaitFor has checked it is
      // writable.
      const ssize_t sent = send(to, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (sent <= 0) return false;
      bytes += sent;
      length -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  LoopbackProxy& proxy_;
  const plat::UniqueFd socket_;
  const int number_;
  const std::chrono::steady_clock::time_point deadline_;
  std::string pending_;
  std::unique_ptr<NtlmAcceptor> acceptor_;
};

// The listener's callback runs one session to its end per accepted connection.
LoopbackProxy::LoopbackProxy(LoopbackProxyOptions options) : options_(std::move(options)) {
  listener_ =
      std::make_unique<LoopbackListener>([this](int socket, int number) { Session(*this, socket, number).Run(); });
}

LoopbackProxy::~LoopbackProxy() {
  // Set before Stop so that every session's waits return within a slice.
  stopping_ = true;
  listener_->Stop();
}

ProxyReply LoopbackProxy::Scripted(std::size_t index) const {
  // Requests past the end of the script fall back to the rules.
  return index < options_.script.size() ? options_.script[index] : ProxyReply::kByRules;
}

std::size_t LoopbackProxy::Record(int connection, std::string text) {
  std::lock_guard guard(lock_);
  requests_.push_back({connection, std::move(text)});
  // The index is the request's place in arrival order across all connections.
  return requests_.size() - 1;
}

std::vector<ProxyRequestRecord> LoopbackProxy::Requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

bool LoopbackProxy::WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock guard(lock_);
  // Counts answered requests, not recorded ones, so a true result means the client was answered.
  return answered_.wait_for(guard, limit, [&] { return answeredCount_ >= count; });
}

}  // namespace ptxtest
