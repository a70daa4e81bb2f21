/*
 * Serves each loopback connection once: it reads a whole HTTP request, records it, then writes the
 * scripted answer's header and body pieces before closing the socket. The listener's handler calls
 * Serve, which copies the current answer under the lock, so a concurrent Answer call only changes
 * what later connections get. ReadRequest and WriteAll wait in short poll slices, so stopping the
 * listener ends any wait promptly. A stalling answer keeps draining input until the client hangs
 * up or the server stops.
 */
#include "reputation/sdk/tests/database/list_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <ptxtest/patience.h>

#include "reputation/sdk/tests/database/clinfo_cookie.h"

namespace sdktest {
namespace {

// The poll slice in milliseconds; it keeps each wait short, so a stop is noticed within about one
// slice.
constexpr int kSliceMillis = 20;

// Waits for the socket within the patience of a test, ending early when the server stops.
bool WaitFor(int socket, short events, const ptxtest::LoopbackListener* listener) {
  const auto deadline = std::chrono::steady_clock::now() + ptxtest::kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (listener != nullptr && listener->stopping()) return false;
    pollfd wait{socket, events, 0};
    const int ready = poll(&wait, 1, kSliceMillis);
    // A hang-up or error counts as ready, so the caller's next recv or send meets the end or the
    // failure instead of waiting out the whole patience.
    if (ready > 0) return (wait.revents & (events | POLLHUP | POLLERR)) != 0;
  }
  return false;
}

// Returns false when a send fails outright, or when waiting for room times out or the server
// stops. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool WriteAll(int socket, const char* bytes, std::size_t length, const ptxtest::LoopbackListener* listener) {
  while (length > 0) {
    const ssize_t sent = send(socket, bytes, length, MSG_NOSIGNAL);
    if (sent > 0) {
      bytes += sent;
      length -= static_cast<std::size_t>(sent);
    } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitFor(socket, POLLOUT, listener)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads the request's header block and the content its Content-Length announces.
std::string ReadRequest(int socket, const ptxtest::LoopbackListener* listener) {
  std::string request;
  std::size_t needed = std::string::npos;
  char buffer[4096];
  // needed stays npos until the blank line ending the headers arrives, then holds header plus
  // content size. For example, the end found at 40 with "Content-Length: 5" gives 40 + 4 + 5 = 49.
  while (needed == std::string::npos || request.size() < needed) {
    if (!WaitFor(socket, POLLIN, listener)) break;
    const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
    const std::size_t end = request.find("\r\n\r\n");
    if (needed == std::string::npos && end != std::string::npos) {
      const std::size_t at = request.find("Content-Length: ");
      // The length counts only when found inside the header block, and only in this exact
      // spelling. Its digits start 16 characters on, the length of "Content-Length: "; with no
      // such header there is no content.
      const std::size_t content = at != std::string::npos && at < end ? std::strtoul(request.c_str() + at + 16, nullptr, 10) : 0;
      needed = end + 4 + content;
    }
  }
  return request;
}

}  // namespace

std::string ListAnswerHeader(const ListAnswer& answer) {
  // A raw header replaces everything, including the cookie and the length.
  if (answer.rawHeader) return *answer.rawHeader;
  std::string header = "HTTP/1.0 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
  if (!answer.cookie.empty()) header += ClinfoCookie(answer.cookie, answer.cookieKey);
  if (!answer.noLength) {
    std::size_t size = 0;
    for (const std::string& piece : answer.body) size += piece.size();
    // The computed length covers every round: pieces of 3 and 4 bytes with repeat 2 give 14.
    header += "Content-Length: " + answer.length.value_or(std::to_string(size * answer.repeat)) + "\r\n";
  }
  return header + answer.extraHeaders + "\r\n";
}

ListServer::ListServer()
    : answer_(std::make_shared<ListAnswer>()),
      listener_(std::make_unique<ptxtest::LoopbackListener>([this](int socket, int) { Serve(socket); })) {}

// Stopping first ends connections still inside Serve before the members they use are destroyed.
ListServer::~ListServer() { listener_->Stop(); }

void ListServer::Answer(ListAnswer answer) {
  std::lock_guard guard(lock_);
  answer_ = std::make_shared<const ListAnswer>(std::move(answer));
}

std::vector<std::string> ListServer::Requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

void ListServer::Serve(int socket) {
  const ptxtest::LoopbackListener* listener = listener_.get();
  std::string request = ReadRequest(socket, listener);
  std::shared_ptr<const ListAnswer> answer;
  {
    std::lock_guard guard(lock_);
    requests_.push_back(std::move(request));
    // Holding the shared pointer keeps this answer alive for the whole write, even if Answer
    // replaces it meanwhile.
    answer = answer_;
  }
  const std::string header = ListAnswerHeader(*answer);
  bool open = WriteAll(socket, header.data(), header.size(), listener);
  std::size_t number = 0;
  for (std::size_t round = 0; open && round < answer->repeat; ++round) {
    for (const std::string& piece : answer->body) {
      // Numbers run on across rounds: with two pieces and repeat 2 the hook sees 0, 1, 2, 3.
      if (answer->beforePiece) answer->beforePiece(number);
      ++number;
      if (!(open = WriteAll(socket, piece.data(), piece.size(), listener))) break;
    }
  }
  // No stall after a failed write, because the connection is already unusable.
  if (open && answer->stall) {
    // Silent until the client hangs up (or the server stops).
    char discard[256];
    while (WaitFor(socket, POLLIN, listener) && recv(socket, discard, sizeof discard, 0) > 0) {
    }
  }
  close(socket);
}

}  // namespace sdktest
