// A connection between a handle and the broker that carries frames (wire.h). Its waits
// are bounded in real time, whatever the platform clock does: they guard against a peer
// that stops reading or answering, not against anything a Part times.
#pragma once

#include "wire.h"

#include <win32/channels/local_channel.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace msgbus {

class FramedConnection : public std::enable_shared_from_this<FramedConnection> {
 public:
  // How long a send may wait while the peer's buffer stays full before the peer counts
  // as gone.
  static constexpr std::chrono::seconds kSendPatience{5};
  static constexpr std::size_t kPostedLimit = 1u << 20;

  explicit FramedConnection(plat::LocalConnection socket)
      : socket_(std::move(socket)), fd_(socket_.Descriptor()) {}

  const plat::PeerCredentials& Peer() const { return socket_.Peer(); }

  // Sends one frame whole (after those posted before it), from any thread; false when
  // it could not go within kSendPatience or the peer is gone (the connection is shut
  // down then).
  bool Send(const Frame& frame);
  // Queues a frame to go with the next Flush, in order; a queue of more than
  // kPostedLimit bytes goes at once. True when the connection was not due for a flush
  // yet: the caller sees that it is flushed.
  bool Post(const Frame& frame);
  // Sends what was posted; false as Send.
  bool Flush();
  // The next frame, read by one thread at a time. Nothing when the peer closed, on an
  // error, when the deadline passed first, or for a frame that does not decode (the
  // connection is shut down then). `beforeWaiting` runs each time it is about to wait
  // for more bytes.
  std::optional<Frame> Receive(std::optional<RealTime> deadline = std::nullopt,
                               const std::function<void()>& beforeWaiting = nullptr);
  // Ends both directions: a Receive or Send waiting on another thread returns.
  void Shutdown() const { socket_.Shutdown(); }
  // Gives the socket back (shut down); a Send from now on fails.
  plat::LocalConnection TakeSocket();

 private:
  plat::LocalConnection socket_;
  int fd_;  // the socket's, asked once: the platform looks at the process for every ask
  std::mutex sendLock_;  // held while bytes go out, so batches keep their order
  std::mutex postLock_;
  std::vector<std::uint8_t> posted_;
  bool due_ = false;  // posted frames wait for a flush that someone has seen to
  FrameReader reader_;
};

}  // namespace msgbus
