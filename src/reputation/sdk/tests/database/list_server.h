// A list server on loopback for the download's tests: it records each request whole (line,
// headers and content) and answers as the test scripts it: a status, a Content-Length (the
// body's, a text of the test's, or none), a "clinfo" cookie made with the test's key, the
// body in chosen writes (a hook runs before each), then a close, or a stall until the client
// goes away.
#pragma once

#include <ptxtest/loopback_listener.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sdktest {

struct ListAnswer {
  int status = 200;
  std::string reason = "OK";
  // The Content-Length header: the body's size when not given; none when `noLength`.
  std::optional<std::string> length = std::nullopt;
  bool noLength = false;
  // A "clinfo" cookie carrying this message, coded with the key.
  std::string cookie = {};
  std::string cookieKey = "serial-1";
  std::string extraHeaders = {};
  // Replaces the whole header block (status line to the empty line) when given.
  std::optional<std::string> rawHeader = std::nullopt;
  // Written one piece after the other, all of them `repeat` times.
  std::vector<std::string> body = {};
  std::size_t repeat = 1;
  // Runs before each piece is written, with the piece's number (0 for the first).
  std::function<void(std::size_t)> beforePiece = {};
  // After the body: keep the connection open, silent, until the client closes it.
  bool stall = false;
};

class ListServer {
 public:
  ListServer();
  ~ListServer();
  ListServer(const ListServer&) = delete;
  ListServer& operator=(const ListServer&) = delete;

  // The answer to every request from now on.
  void Answer(ListAnswer answer);
  std::uint16_t port() const { return listener_->port(); }
  // Every request received, whole.
  std::vector<std::string> Requests() const;
  int connections() const { return listener_->connections(); }

 private:
  void Serve(int socket);

  mutable std::mutex lock_;
  std::shared_ptr<const ListAnswer> answer_;
  std::vector<std::string> requests_;
  std::unique_ptr<ptxtest::LoopbackListener> listener_;  // made last, stopped first
};

// The whole header block of an answer as the server writes it.
std::string ListAnswerHeader(const ListAnswer& answer);

}  // namespace sdktest
