/*
 * Accepts TCP connections on a kernel-chosen loopback port and serves each one on its own thread
 * through serve_, numbering connections from 1. The acceptor polls in 50 ms slices, so Stop ends
 * it by setting stopping_. Finished workers are joined before each new connection is admitted, and
 * Stop joins the rest. With maxLive non-zero, a connection that arrives while that many workers
 * are running is closed at once.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <ptxtest/loopback_listener.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ptxtest {
namespace {

constexpr int kListenerSliceMillis = 50;

}  // namespace

LoopbackListener::LoopbackListener(Serve serve, std::size_t maxLive) : serve_(std::move(serve)), maxLive_(maxLive) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 from the zeroed address lets the kernel choose, and getsockname reads the choice back.
  socklen_t length = sizeof address;
  if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket_, 64) != 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (socket_ >= 0) close(socket_);
    throw std::runtime_error("loopback listener: no listening socket");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

void LoopbackListener::Stop() {
  // A second call returns here, because the acceptor was already joined.
  if (!acceptor_.joinable()) return;
  stopping_ = true;
  acceptor_.join();
  // Stop does not interrupt serve_, so each join waits until its serve_ call returns.
  for (auto& worker : workers_) worker.thread.join();
  workers_.clear();
  close(socket_);
}

void LoopbackListener::AcceptLoop() {
  while (!stopping_) {
    pollfd wait{socket_, POLLIN, 0};
    // Timeouts and errors alike just go back to checking stopping_.
    if (poll(&wait, 1, kListenerSliceMillis) <= 0) continue;
    const int socket = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (socket < 0) continue;
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    JoinFinished();
    // Counted after JoinFinished, so only workers still running count against maxLive_; a rejected
    // connection takes no number.
    if (maxLive_ != 0 && workers_.size() >= maxLive_) {
      close(socket);
      continue;
    }
    // Numbers start at 1.
    const int number = ++connections_;
    // The shared flag lets JoinFinished see that a worker is done and join it without blocking.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, socket, number, finished] {
                          serve_(socket, number);
                          *finished = true;
                        }),
                        finished});
  }
}

void LoopbackListener::JoinFinished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (*it->finished) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ptxtest
