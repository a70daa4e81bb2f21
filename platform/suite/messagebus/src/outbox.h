// What the broker sends one client. Nothing that routes a message waits for the client:
// the socket takes a frame at once when it can, and what it does not take waits in the
// client's queue, bounded (limits::kQueuedBytesPerClient), sent by a writer thread of the
// client's own while something waits. A frame that finds the queue full is dropped for
// the client (noted in the machine's log once each time the queue fills up); the broker
// shuts off a client whose queue stays full for its patience (Stalled), and its handle
// connects anew. The queue has room again once half of it has gone.
//
// A serving thread batches what it puts (Batch): it goes out in few sends when the thread
// is about to wait for its own client again.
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

  // Queue a frame; false when it was dropped (the queue full, or the client shut off).
  bool PutFrame(const Frame& frame);
  bool PutDeliver(std::span<const std::uint32_t> subscriptions, const BusMessage& message);
  bool PutReply(std::uint64_t index, const BusMessage& message);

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
  bool Put(const char* what, const std::u16string* name, Encode encode);
  // Sends what the socket takes now; the rest goes to a writer.
  void Flush();
  void Write();
  // With lock_ held: the socket took bytes.
  void TakenLocked();
  void BreakLocked();

  const std::shared_ptr<FramedConnection> connection_;
  std::mutex lock_;
  std::condition_variable writerDone_;
  std::vector<std::uint8_t> queued_;  // not handed to the writer yet
  std::size_t writing_ = 0;           // bytes the writer has in hand
  bool writer_ = false;               // a writer runs
  bool due_ = false;                  // in a thread's batch
  bool broken_ = false;
  std::uint64_t fullSince_ = 0;     // a frame first found the queue full (0: it has room)
  std::size_t dropped_ = 0;         // frames dropped since it filled up
};

}  // namespace msgbus
