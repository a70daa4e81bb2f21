// Accepts TCP connections on 127.0.0.1 and serves each on a thread of its own: the servers
// and proxies tests talk to are built on it. Accepted sockets are non-blocking, without
// Nagle's delay, and the serving function closes them. Stop (or the destructor) ends the
// accepting and joins every thread; a serving function ends its waits when stopping() says so.
// With a cap on live connections, a connection accepted beyond it is closed at once, so that
// no peer can make the listener start threads without bound.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ptxtest {

class LoopbackListener {
 public:
  // The socket and the connection's number (1 for the first).
  using Serve = std::function<void(int socket, int number)>;

  // maxLive: connections served at once at most (0: no cap).
  explicit LoopbackListener(Serve serve, std::size_t maxLive = 0);
  ~LoopbackListener() { Stop(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  bool stopping() const { return stopping_; }
  int connections() const { return connections_; }
  void Stop();

 private:
  void AcceptLoop();
  void JoinFinished();

  const Serve serve_;
  const std::size_t maxLive_;
  int socket_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Worker> workers_;
  std::thread acceptor_;
};

}  // namespace ptxtest
