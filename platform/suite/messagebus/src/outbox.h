// What the broker sends one client: the socket takes a frame at once when it can, and
// what it does not take waits in the client's queue, bounded
// (limits::kQueuedBytesPerClient), sent by a writer thread of the client's own while
// something waits. A message that finds the queue full waits for room only while the
// client takes what it is sent (it took bytes within limits::kDraining), and no longer
// than its round's deadline, which all its clients share: so a client that reads slowly
// slows the burst of a publisher, and one that does not read costs it nothing. A frame
// that finds no room is dropped for the client (noted in the machine's log once each time
// the queue fills up); the broker shuts off a client that stays full, frames dropped for
// it, for its patience (Stalled), and its handle connects anew. The queue has room again
// once half of it has gone.
//
// A serving thread batches what it puts (Batch): it goes out in few sends once the thread
// has handed on all that one read of its own client brought.
#pragma once

#include "framed_connection.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace msgbus {

class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  explicit Outbox(std::shared_ptr<FramedConnection> connection);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Queue a frame; false when it was dropped (no room, or the client shut off). An answer
  // to the client's own call goes in without waiting, full or not, up to twice the bound:
  // a client that leaves more of its own answers unread is shut off.
  bool PutFrame(const Frame& frame);
  bool PutDeliver(std::span<const std::uint32_t> subscriptions, const BusMessage& message, RealTime deadline);
  bool PutReply(std::uint64_t index, const BusMessage& message, RealTime deadline);

  // Why the client is to be shut off at platform time `now` (milliseconds): its queue
  // stayed full for its patience; nothing otherwise.
  std::optional<std::string> Stalled(std::uint64_t now);
  // Drops what waits, shuts the connection down and waits for the writer to end.
  void Close();

  // While it lives, what the calling thread puts goes out at its Flush (and its end),
  // not at once.
  class Batch {
   public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    void Flush();

   private:
    friend class Outbox;
    std::vector<std::shared_ptr<Outbox>> due_;
  };

 private:
  // Appends the frame `encode` writes; false when it was dropped.
  template <class Encode>
  bool Put(const char* what, const std::u16string* name, std::optional<RealTime> deadline, Encode encode);
  void NoteDropped(const char* what, const std::u16string* name, std::size_t waiting);
  // With `lock` on lock_: queues `bytes`; they go out at the calling thread's batch's
  // flush, or now (and `lock` is released).
  void Enqueue(std::unique_lock<std::mutex>& lock, std::span<const std::uint8_t> bytes);
  // Sends what the socket takes now; the rest goes to a writer.
  void Flush();
  void Write();
  // With lock_ held: the socket took bytes.
  void TakenLocked();
  void BreakLocked();

  const std::shared_ptr<FramedConnection> connection_;
  std::mutex lock_;
  std::condition_variable writerDone_;
  std::condition_variable room_;  // the socket took bytes, or the client is shut off
  std::vector<std::uint8_t> queued_;  // not handed to the writer yet
  std::size_t writing_ = 0;           // bytes the writer has in hand
  bool writer_ = false;               // a writer runs
  bool due_ = false;                  // in a thread's batch
  bool broken_ = false;
  std::uint64_t fullSince_ = 0;     // a frame was first dropped for it (0: it has room)
  RealTime lastTaken_ = std::chrono::steady_clock::now();  // the socket last took bytes
  std::size_t dropped_ = 0;         // frames dropped since it filled up
};

}  // namespace msgbus
