// A connection between a handle and the broker that carries frames (wire.h). Its waits
// are bounded in real time, whatever the platform clock does (they guard against a peer
// that stops reading or answering), but AwaitRoom's, which ends when the connection is
// shut down: the broker's writers wait there while it watches their clients' patience.
#pragma once

#include "wire.h"

#include <win32/channels/local_channel.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace msgbus {

class FramedConnection : public std::enable_shared_from_this<FramedConnection> {
 public:
  // How long a send may wait while the peer's buffer stays full before the peer counts
  // as gone.
  static constexpr std::chrono::seconds kSendPatience{5};

  explicit FramedConnection(plat::LocalConnection socket)
      : socket_(std::move(socket)), fd_(socket_.Descriptor()) {}
  // Ends the writer, if it runs.
  ~FramedConnection();
  FramedConnection(const FramedConnection&) = delete;
  FramedConnection& operator=(const FramedConnection&) = delete;

  const plat::PeerCredentials& Peer() const { return socket_.Peer(); }

  // Sends one frame whole, from any thread, in the order of the calls; false when it
  // could not go within kSendPatience or the peer is gone (the connection is shut down
  // then). With a writer, it returns once the frame is queued.
  bool Send(const Frame& frame);
  // From now on Send queues what it sends for a writer thread of the connection's own,
  // which sends what is queued meanwhile all at once: a burst of frames costs a few sends,
  // not one each. A frame sent into a connection that has been quiet for a while goes at
  // once, without the writer. A Send waits only while kQueuedLimit bytes wait.
  void StartWriter();
  // What the socket takes of `bytes` now, without waiting (0 while it is full); nothing
  // when the peer is gone or the socket was given back.
  std::optional<std::size_t> SendSome(std::span<const std::uint8_t> bytes);
  // Waits until the socket takes more, or is shut down or broken (false then).
  bool AwaitRoom();
  // The next frame, read by one thread at a time. Nothing when the peer closed, on an
  // error, when the deadline passed first, or for a frame that does not decode (the
  // connection is shut down then). `beforeReading` runs each time the frames read so far
  // have all been handed out, before more bytes are read (or waited for).
  std::optional<Frame> Receive(std::optional<RealTime> deadline = std::nullopt,
                               const std::function<void()>& beforeReading = nullptr);
  // Ends both directions: a Receive or Send waiting on another thread returns.
  void Shutdown();
  // Gives the socket back (shut down); a Send from now on fails.
  plat::LocalConnection TakeSocket();

 private:
  static constexpr std::size_t kQueuedLimit = std::size_t{1} << 20;
  // How long a connection has been quiet when a frame goes at once, without the writer.
  static constexpr std::chrono::microseconds kQuiet{50};

  // Sends `bytes` whole, waiting while the peer's buffer stays full, within kSendPatience.
  bool SendWhole(std::span<const std::uint8_t> bytes);
  void Write();

  plat::LocalConnection socket_;
  int fd_;  // the socket's, asked once: the platform looks at the process for every ask
  std::mutex sendLock_;  // held while bytes go out, so frames keep their order
  std::mutex socketLock_;  // held while the socket is shut down or given back
  FrameReader reader_;

  // With a writer: what waits for it, under queueLock_.
  std::mutex queueLock_;
  std::condition_variable queueChanged_;
  std::vector<std::uint8_t> queued_;
  bool writing_ = false;  // the writer has bytes in hand
  bool closed_ = false;
  RealTime lastSent_{};
  std::thread writer_;
};

}  // namespace msgbus
