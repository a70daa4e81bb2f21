// A connection between a handle and the broker that carries frames (wire.h). Its waits
// are bounded in real time, whatever the platform clock does (they guard against a peer
// that stops reading or answering), but AwaitRoom's, which ends when the connection is
// shut down: the broker's writers wait there while it watches their clients' patience.
#pragma once

#include "wire.h"

#include <win32/channels/local_channel.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace msgbus {

class FramedConnection : public std::enable_shared_from_this<FramedConnection> {
 public:
  // How long a send may wait while the peer's buffer stays full before the peer counts
  // as gone.
  static constexpr std::chrono::seconds kSendPatience{5};

  explicit FramedConnection(plat::LocalConnection socket)
      : socket_(std::move(socket)), fd_(socket_.Descriptor()) {}

  const plat::PeerCredentials& Peer() const { return socket_.Peer(); }

  // Sends one frame whole, from any thread; false when it could not go within
  // kSendPatience or the peer is gone (the connection is shut down then).
  bool Send(const Frame& frame);
  // What the socket takes of `bytes` now, without waiting (0 while it is full); nothing
  // when the peer is gone or the socket was given back.
  std::optional<std::size_t> SendSome(std::span<const std::uint8_t> bytes);
  // Waits until the socket takes more, or is shut down or broken (false then).
  bool AwaitRoom();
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
  std::mutex sendLock_;  // held while bytes go out, so frames keep their order
  FrameReader reader_;
};

}  // namespace msgbus
