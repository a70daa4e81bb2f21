// Frames of messages over one stream connection of a local channel: sent whole by any
// thread without waiting, received in order by one reader.
//
// A link holds no thread of its peer's making: what the peer's socket buffer does not
// take at once is queued and sent by a writer of the link's own (a thread while there
// is something to send), and a peer that takes nothing of it for the send patience, or
// makes the link hold more than the connection's bytes, is dropped (one line in the
// system log), as if it had ended. A frame's buffer grows as its bytes arrive, never from
// the length announced, and a frame begun must keep arriving at the least rate (limits.h).
// When its growth finds no room in the budgets the connection is part of, the link's
// owner may make room or wait for it (the frame is not read on meanwhile: its bytes stay
// with the system); else the peer is dropped.
#pragma once

#include "remoting/byte_budget.h"
#include "remoting/frame_buffer.h"

#include <com/remoting/wire.h>
#include <win32/channels/local_channel.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plat::com::remoting {

class MessageLink {
 public:
  // `whole`: the budget of all the connections of this kind.
  MessageLink(LocalConnection connection, ByteBudget& whole);
  // Ends the writer (what it had not sent yet is lost).
  ~MessageLink();
  MessageLink(const MessageLink&) = delete;
  MessageLink& operator=(const MessageLink&) = delete;

  const PeerCredentials& Peer() const { return connection_.Peer(); }
  int Descriptor() const { return connection_.Descriptor(); }
  // The connection's budget, which holds what the link buffers.
  ByteBudget& Budget() { return budget_; }

  // Sends a sealed message (SealMessage) without waiting for the peer; false when the
  // link is broken: the other end is gone or was dropped.
  bool Send(const WireWriter& message);

  enum class Received {
    kMessage,   // the next message
    kTooLarge,  // a frame longer than any may be: its first bytes (the header, as far as
                // it goes); the rest is skipped before the next message
    kEnded,     // the other end closed, was dropped, or the deadline passed
  };
  // The next message (without its frame prefix), valid until the next Receive. With a
  // deadline: the message must be there by then.
  Received Receive(std::span<const std::uint8_t>& message, std::optional<std::uint64_t> deadline = std::nullopt);

  // Asked, on the reading thread, when the bytes a frame needs cannot be taken from a
  // budget the connection's is part of (`refusing`): true once it made room or waited for
  // it, so that they are asked for again; false drops the peer. Set before the link reads.
  using RoomMaker = std::function<bool(const ByteBudget& refusing)>;
  void SetRoomMaker(RoomMaker maker) { roomMaker_ = std::move(maker); }

  // Ends the connection: a Receive waiting on another thread ends, the writer stops.
  void Shutdown() const { connection_.Shutdown(); }
  // Drops the peer for `why`: noted in the system log, then shut down.
  void Drop(const std::string& why);

 private:
  bool Fill(std::size_t wanted, std::optional<std::uint64_t> deadline);
  // Grows the buffer towards `wanted` within the budgets; false when the peer is dropped.
  bool Grow(std::size_t wanted);
  bool Skip(std::optional<std::uint64_t> deadline);
  std::optional<std::uint64_t> FrameDeadline(std::optional<std::uint64_t> deadline);
  // With sendLock_ held.
  void BreakLocked();
  void Flush();

  LocalConnection connection_;
  ByteBudget budget_;

  std::mutex sendLock_;
  std::condition_variable writerDone_;
  std::deque<std::vector<std::uint8_t>> queued_;  // what is left of the messages to send
  bool writing_ = false;  // the writer's thread runs
  bool broken_ = false;
  bool closing_ = false;
  pid_t owner_;

  // Received bytes not yet handed out: buffer_[start_, end_); its growth past the first
  // chunk is held in the budget.
  FrameBuffer buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::size_t skip_ = 0;  // bytes of a frame too long, still to be skipped
  std::uint64_t frameBegun_ = 0;  // platform time the frame in the buffer began to arrive
  std::size_t skipped_ = 0;       // of the frame being skipped, so far
  RoomMaker roomMaker_;
};

}  // namespace plat::com::remoting
