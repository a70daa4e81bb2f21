// Frames of messages over one stream connection of a local channel: sent whole by any
// thread, received in order by one reader.
#pragma once

#include <com/remoting/wire.h>
#include <win32/channels/local_channel.h>

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace plat::com::remoting {

class MessageLink {
 public:
  explicit MessageLink(LocalConnection connection);
  MessageLink(const MessageLink&) = delete;
  MessageLink& operator=(const MessageLink&) = delete;

  const PeerCredentials& Peer() const { return connection_.Peer(); }
  // Sends a sealed message (SealMessage); false when the other end is gone.
  bool Send(const WireWriter& message);
  // The next message (without its frame prefix), valid until the next Receive; false when
  // the other end closed, or sent a frame longer than any message may be.
  bool Receive(std::span<const std::uint8_t>& message);
  // Ends the connection: a Receive waiting on another thread returns false.
  void Shutdown() const { connection_.Shutdown(); }

 private:
  bool Fill(std::size_t wanted);

  LocalConnection connection_;
  std::mutex sendLock_;
  // Received bytes not yet handed out: buffer_[start_, end_).
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace plat::com::remoting
