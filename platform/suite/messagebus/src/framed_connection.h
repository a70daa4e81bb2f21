// A connection between a handle and the broker that carries frames (wire.h). Its waits
// are bounded in real time, whatever the platform clock does: they guard against a peer
// that stops reading or answering, not against anything a Part times.
#pragma once

#include "wire.h"

#include <win32/channels/local_channel.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace msgbus {

using RealTime = std::chrono::steady_clock::time_point;

class FramedConnection : public std::enable_shared_from_this<FramedConnection> {
 public:
  // How long a send may wait while the peer's buffer stays full before the peer counts
  // as gone.
  static constexpr std::chrono::seconds kSendPatience{5};

  explicit FramedConnection(plat::LocalConnection socket) : socket_(std::move(socket)) {}

  const plat::PeerCredentials& Peer() const { return socket_.Peer(); }

  // Sends one frame whole, from any thread; false when it could not go within
  // kSendPatience or the peer is gone (the connection is shut down then).
  bool Send(const Frame& frame);
  // The next frame, read by one thread at a time. Nothing when the peer closed, on an
  // error, when the deadline passed first, or for a frame that does not decode (the
  // connection is shut down then).
  std::optional<Frame> Receive(std::optional<RealTime> deadline = std::nullopt);
  // Ends both directions: a Receive or Send waiting on another thread returns.
  void Shutdown() const { socket_.Shutdown(); }
  // Gives the socket back (shut down); a Send from now on fails.
  plat::LocalConnection TakeSocket();

 private:
  plat::LocalConnection socket_;
  std::mutex sendLock_;
  FrameReader reader_;
};

}  // namespace msgbus
