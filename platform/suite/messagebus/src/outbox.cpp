/*
 * Sends a client its frames from the broker. A put encodes the frame and appends it to queued_
 * under lock_. It then either flushes at once or, inside a thread's Batch, registers the outbox
 * for the batch's flush. Flush writes what the socket takes at once and starts a writer thread for
 * the rest. Write swaps the queue out and sends it without the lock, counting the bytes it holds
 * in writing_. TakenLocked and BreakLocked wake puts waiting on room_, and Close waits on
 * writerDone_ for the writer to end.
 */
#include "outbox.h"

#include "bus_limits.h"

#include <win32/system/system_log.h>
#include <win32/text/utf.h>
#include <win32/threads/thread.h>
#include <windows.h>

#include <algorithm>
#include <utility>

namespace msgbus {
namespace {

thread_local Outbox::Batch* tBatch = nullptr;

// Where a frame is encoded before it is queued: one per thread, its room kept.
std::vector<std::uint8_t>& Scratch() {
  // The buffer is kept per thread and only cleared, so encoding reuses its capacity. Enqueue
  // copies the frame into queued_ before the thread encodes again.
  thread_local std::vector<std::uint8_t> scratch;
  scratch.clear();
  return scratch;
}

// Platform milliseconds, never 0 (which stands for "not since").
std::uint64_t Now() { return std::max<ULONGLONG>(GetTickCount64(), 1); }

}  // namespace

Outbox::Outbox(std::shared_ptr<FramedConnection> connection) : connection_(std::move(connection)) {}

Outbox::~Outbox() { Close(); }

bool Outbox::PutFrame(const Frame& frame) {
  const std::vector<std::uint8_t> bytes = EncodeFrame(frame);
  std::unique_lock lock(lock_);
  if (broken_) return false;
  // The client waits for its answers: they are never dropped, but one that leaves twice
  // the queue's bound unread is shut off.
  if (queued_.size() + writing_ + bytes.size() > 2 * limits::kQueuedBytesPerClient) {
    BreakLocked();
    return false;
  }
  Enqueue(lock, bytes);
  return true;
}

bool Outbox::PutDeliver(std::span<const std::uint32_t> subscriptions, const BusMessage& message, RealTime deadline) {
  return Put("delivery", &message.name, deadline,
             [&](std::vector<std::uint8_t>& out) { AppendDeliver(out, subscriptions, message); });
}

bool Outbox::PutReply(std::uint64_t index, const BusMessage& message, RealTime deadline) {
  return Put("reply", &message.name, deadline,
             [&](std::vector<std::uint8_t>& out) { AppendReply(out, index, message); });
}

template <class Encode>
bool Outbox::Put(const char* what, const std::u16string* name, std::optional<RealTime> deadline, Encode encode) {
  std::vector<std::uint8_t>& bytes = Scratch();
  encode(bytes);
  std::size_t waiting = 0;
  {
    std::unique_lock lock(lock_);
    for (bool flushed = false;;) {
      if (broken_) return false;
      // Bytes the writer holds count as waiting too, since the socket has not taken them yet.
      waiting = queued_.size() + writing_;
      // Any frame goes into an empty queue, however long.
      if (waiting == 0 || waiting + bytes.size() <= limits::kQueuedBytesPerClient) break;
      // A client that takes what it is sent is waited for, within the round's deadline; one
      // that has taken nothing for a while is not.
      const RealTime now = std::chrono::steady_clock::now();
      const RealTime draining = lastTaken_ + limits::kDraining;
      if (!deadline || now >= *deadline || now >= draining) {
        // The first drop marks when the queue filled up; Stalled measures from here.
        if (fullSince_ == 0) fullSince_ = Now();
        // Only the first drop of a full period is logged; later drops return quietly.
        if (dropped_++ != 0) return false;
        lock.unlock();
        NoteDropped(what, name, waiting);
        return false;
      }
      if (!flushed) {  // what the calling thread's batch holds goes to the writer first
        // Without this flush, bytes this thread queued in its batch would stay unsent until the
        // batch ends, and the wait below could only time out.
        lock.unlock();
        Flush();
        lock.lock();
        flushed = true;
        continue;
      }
      // Woken by TakenLocked or BreakLocked, after which the loop checks again.
      room_.wait_until(lock, std::min(*deadline, draining));
    }
    Enqueue(lock, bytes);
  }
  return true;
}

void Outbox::Enqueue(std::unique_lock<std::mutex>& lock, std::span<const std::uint8_t> bytes) {
  queued_.insert(queued_.end(), bytes.begin(), bytes.end());
  if (tBatch != nullptr) {
    // due_ makes an outbox join a batch only once, however many frames go in. This needs the
    // outbox to be owned by a shared_ptr.
    if (!std::exchange(due_, true)) tBatch->due_.push_back(shared_from_this());
    return;
  }
  lock.unlock();
  Flush();
}

void Outbox::NoteDropped(const char* what, const std::u16string* name, std::size_t waiting) {
  const std::string dropped =
      name != nullptr ? "a " + std::string(what) + " of \"" + plat::Utf16ToUtf8(*name) + "\"" : std::string(what);
  plat::LogSystemEvent("MessageBus", "the client of process " + std::to_string(connection_->Peer().pid) +
                                         ": no room for " + dropped + " in its queue at the broker (" +
                                         std::to_string(waiting) +
                                         " bytes wait); dropped for it, as is what comes while the queue stays full");
}

void Outbox::Flush() {
  std::lock_guard guard(lock_);
  due_ = false;
  // A running writer picks up newly queued bytes in its own loop, so nothing more is needed here.
  if (broken_ || writer_ || queued_.empty()) return;
  // Without a writer, what the socket takes now goes at once.
  const auto sent = connection_->SendSome(queued_);
  if (!sent) {
    BreakLocked();
    return;
  }
  if (*sent != 0) {
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(*sent));
    TakenLocked();
  }
  if (queued_.empty()) return;
  writer_ = true;
  // The thread keeps a shared_ptr to the outbox until Write returns.
  if (plat::StartHostThread([self = shared_from_this()] { self->Write(); })) return;
  writer_ = false;
  BreakLocked();
}

void Outbox::Write() {
  std::unique_lock lock(lock_);
  std::vector<std::uint8_t> bytes;
  while (!broken_ && !queued_.empty()) {
    // The queue is swapped out so that puts append to a fresh queue while this batch is sent
    // without the lock.
    bytes.swap(queued_);
    writing_ = bytes.size();
    lock.unlock();
    bool open = true;
    for (std::size_t at = 0; open && at < bytes.size();) {
      const auto sent = connection_->SendSome(std::span(bytes).subspan(at));
      if (!sent) {
        open = false;
      } else if (*sent == 0) {
        // A send of 0 bytes means the socket is full. A false result from the wait counts as the
        // connection being closed.
        open = connection_->AwaitRoom();
      } else {
        at += *sent;
        lock.lock();
        writing_ -= *sent;
        TakenLocked();
        lock.unlock();
      }
    }
    lock.lock();
    writing_ = 0;
    bytes.clear();
    if (!open) BreakLocked();
  }
  writer_ = false;
  writerDone_.notify_all();
}

void Outbox::TakenLocked() {
  lastTaken_ = std::chrono::steady_clock::now();
  room_.notify_all();
  // Room again once half the queue has gone.
  if (fullSince_ != 0 && queued_.size() + writing_ <= limits::kQueuedBytesPerClient / 2) {
    fullSince_ = 0;
    dropped_ = 0;
  }
}

void Outbox::BreakLocked() {
  broken_ = true;
  room_.notify_all();
  queued_.clear();
  queued_.shrink_to_fit();
  connection_->Shutdown();
}

std::optional<std::string> Outbox::Stalled(std::uint64_t now) {
  const auto patience = static_cast<std::uint64_t>(limits::kClientPatience.count());
  std::lock_guard guard(lock_);
  if (broken_) return std::nullopt;
  // The subtraction is clamped, so a now earlier than fullSince_ gives 0 rather than a wrapped
  // number.
  const std::uint64_t full = fullSince_ != 0 ? now - std::min(now, fullSince_) : 0;
  if (full < patience) return std::nullopt;
  return "its queue stayed full for " + std::to_string(full) + " ms (" + std::to_string(dropped_) +
         " frames dropped for it)";
}

void Outbox::Close() {
  std::unique_lock lock(lock_);
  BreakLocked();
  writerDone_.wait(lock, [&] { return !writer_; });
}

Outbox::Batch::Batch() { tBatch = this; }

// The batch flushes before clearing tBatch, so its frames are sent even without an explicit Flush.
Outbox::Batch::~Batch() {
  Flush();
  tBatch = nullptr;
}

void Outbox::Batch::Flush() {
  for (const auto& outbox : due_) outbox->Flush();
  due_.clear();
}

}  // namespace msgbus
