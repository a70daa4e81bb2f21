#include "remoting/message_link.h"

#include "remoting/envelope.h"
#include "remoting/limits.h"

#include <win32/kernel/waitable.h>
#include <win32/system/system_log.h>
#include <win32/threads/thread.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plat::com::remoting {
namespace {

constexpr std::size_t kReceiveChunk = 64 * 1024;
// What the writer hands the socket at once: a peer must take each piece within the send
// patience.
constexpr std::size_t kSendPiece = 256 * 1024;

// What the socket takes now of `bytes`, without waiting; nothing when the other end is
// gone.
std::optional<std::size_t> SendNow(int fd, std::span<const std::uint8_t> bytes) {
  if (fd < 0) return std::nullopt;
  for (;;) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return std::nullopt;
  }
}

// The system log's line about a peer dropped for `why`.
std::string DropNote(const PeerCredentials& peer, const std::string& why) {
  return "dropped the connection of process " + std::to_string(peer.pid) + " (user " + std::to_string(peer.uid) +
         "): " + why;
}

std::optional<std::uint64_t> Earlier(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

MessageLink::MessageLink(LocalConnection connection, ByteBudget& whole)
    : connection_(std::move(connection)),
      budget_(CurrentLimits().connectionBytes, &whole),
      owner_(::getpid()),
      buffer_(kReceiveChunk) {}

MessageLink::~MessageLink() {
  std::unique_lock guard(sendLock_);
  closing_ = true;
  // A forked child's copy has no writer, whatever the copy says.
  if (writing_ && owner_ == ::getpid()) {
    connection_.Shutdown();
    writerDone_.wait(guard, [&] { return !writing_; });
  }
  for (const auto& message : queued_) budget_.Give(message.size());
  queued_.clear();
  budget_.Give(buffer_.size() - std::min(buffer_.size(), kReceiveChunk));
}

void MessageLink::Drop(const std::string& why) {
  LogSystemEvent("COM", DropNote(Peer(), why));
  Shutdown();
}

void MessageLink::BreakLocked() {
  broken_ = true;
  connection_.Shutdown();
  for (const auto& message : queued_) budget_.Give(message.size());
  queued_.clear();
}

bool MessageLink::Send(const WireWriter& message) {
  std::span<const std::uint8_t> bytes = message.Data();
  std::unique_lock guard(sendLock_);
  if (broken_ || closing_) return false;
  // Sent at once while nothing waits before it (the writer's message counts).
  if (!writing_) {
    const auto sent = SendNow(connection_.Descriptor(), bytes);
    if (!sent) {
      BreakLocked();
      return false;
    }
    bytes = bytes.subspan(*sent);
    if (bytes.empty()) return true;
  }
  // The rest waits for the writer, within the connection's bytes.
  if (!budget_.Take(bytes.size())) {
    BreakLocked();
    guard.unlock();
    Drop("it left more than " + std::to_string(CurrentLimits().connectionBytes) + " bytes unread or unanswered");
    return false;
  }
  queued_.emplace_back(bytes.begin(), bytes.end());
  if (writing_) return true;
  writing_ = true;
  if (StartHostThread([this] { Flush(); })) return true;
  writing_ = false;
  BreakLocked();
  return false;
}

void MessageLink::Flush() {
  const DWORD patience = CurrentLimits().sendPatience;
  std::unique_lock guard(sendLock_);
  bool late = false;
  while (!broken_ && !closing_ && !queued_.empty()) {
    const std::vector<std::uint8_t> message = std::move(queued_.front());
    queued_.pop_front();
    guard.unlock();
    // Piece by piece, each taken within the patience.
    bool sent = true;
    std::optional<std::uint64_t> deadline;
    for (std::size_t offset = 0; sent && offset < message.size(); offset += kSendPiece) {
      deadline = PeerDeadlineAfter(patience);
      sent = connection_.Send(std::span(message).subspan(offset, std::min(kSendPiece, message.size() - offset)),
                              deadline);
    }
    guard.lock();
    budget_.Give(message.size());
    if (sent) continue;
    late = !broken_ && !closing_ && deadline && NowNanos() >= *deadline;
    BreakLocked();
  }
  const std::string note =
      late ? DropNote(Peer(), "it took nothing of what was sent to it for " + std::to_string(patience) + " ms") : "";
  writing_ = false;
  writerDone_.notify_all();
  guard.unlock();
  // The link may be gone from here on: only the note is left to write.
  if (late) LogSystemEvent("COM", note);
}

std::optional<std::uint64_t> MessageLink::FrameDeadline(std::optional<std::uint64_t> deadline) {
  if (end_ == start_ && skip_ == 0) return deadline;  // waiting for a frame to begin
  const Limits& limits = CurrentLimits();
  const std::uint64_t arrived = skip_ != 0 ? skipped_ : end_ - start_;
  const std::uint64_t allowed =
      std::min<std::uint64_t>(limits.framePatience + arrived * 1000 / std::max<std::size_t>(limits.frameRate, 1),
                              limits.frameMaximum);
  return Earlier(deadline, frameBegun_ + PeerPatienceNanos(static_cast<DWORD>(allowed)));
}

bool MessageLink::Grow(std::size_t wanted) {
  const std::size_t grown = std::min(wanted, buffer_.size() * 2);
  const std::size_t more = grown - buffer_.size();
  for (;;) {
    const ByteBudget* refusing = budget_.Refusing(more);
    if (refusing == nullptr) break;
    if (refusing == &budget_) {
      Drop("its frame of " + std::to_string(wanted - kFramePrefixBytes) + " bytes passed the bytes it may hold");
      return false;
    }
    // Not read on while its owner makes room: the time waited is not the peer's.
    const std::uint64_t waiting = NowNanos();
    const bool room = roomMaker_ && roomMaker_(*refusing);
    frameBegun_ += NowNanos() - waiting;
    if (!room) {
      Drop("its frame of " + std::to_string(wanted - kFramePrefixBytes) +
           " bytes found no room in the bytes its process or this one may hold");
      return false;
    }
  }
  if (buffer_.Resize(grown)) return true;
  budget_.Give(more);
  Drop("no memory for its frame of " + std::to_string(wanted - kFramePrefixBytes) + " bytes");
  return false;
}

// Makes sure `wanted` bytes are there after start_, reading what arrives; the buffer
// grows as bytes come, within the connection's budget.
bool MessageLink::Fill(std::size_t wanted, std::optional<std::uint64_t> deadline) {
  if (end_ - start_ >= wanted) return true;
  if (start_ != 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  while (end_ < wanted) {
    if (buffer_.size() == 0 || (end_ == buffer_.size() && !Grow(wanted))) return false;
    const bool begun = end_ != 0;
    const auto until = FrameDeadline(deadline);
    const auto got = connection_.Receive(buffer_.Bytes().subspan(end_), until);
    if (!got) {
      if (begun && until && NowNanos() >= *until && (!deadline || *until < *deadline))
        Drop("a frame did not arrive whole within its time (" + std::to_string(end_) + " bytes in " +
             std::to_string((NowNanos() - frameBegun_) / 1'000'000) + " ms)");
      return false;
    }
    if (!begun) frameBegun_ = NowNanos();
    end_ += *got;
  }
  return true;
}

// Reads past the rest of a frame too long to take.
bool MessageLink::Skip(std::optional<std::uint64_t> deadline) {
  while (skip_ > 0) {
    if (start_ == end_) {
      start_ = end_ = 0;
      const auto got = connection_.Receive(buffer_.Bytes().first(std::min(kReceiveChunk, buffer_.size())),
                                           FrameDeadline(deadline));
      if (!got) return false;
      end_ = *got;
    }
    const std::size_t skipped = std::min(skip_, end_ - start_);
    start_ += skipped;
    skip_ -= skipped;
    skipped_ += skipped;
  }
  if (end_ > start_) frameBegun_ = NowNanos();
  return true;
}

MessageLink::Received MessageLink::Receive(std::span<const std::uint8_t>& message,
                                           std::optional<std::uint64_t> deadline) {
  // What was handed out last is consumed now; a large buffer is given back once empty.
  if (start_ == end_) {
    start_ = end_ = 0;
    if (const std::size_t size = buffer_.size(); size > kReceiveChunk && buffer_.Resize(kReceiveChunk))
      budget_.Give(size - kReceiveChunk);
  } else if (skip_ == 0) {
    frameBegun_ = NowNanos();  // the next frame's first bytes came with the last one
  }
  if (!Skip(deadline) || !Fill(kFramePrefixBytes, deadline)) return Received::kEnded;
  const std::uint32_t length =
      FrameLength(std::span<const std::uint8_t, kFramePrefixBytes>(buffer_.data() + start_, kFramePrefixBytes));
  if (length > MaxFrameBytes()) {
    const std::size_t head = std::min<std::size_t>(length, kMessageHeaderBytes);
    if (!Fill(kFramePrefixBytes + head, deadline)) return Received::kEnded;
    message = std::span<const std::uint8_t>(buffer_.data() + start_ + kFramePrefixBytes, head);
    start_ += kFramePrefixBytes + head;
    skip_ = length - head;
    skipped_ = kFramePrefixBytes + head;
    return Received::kTooLarge;
  }
  if (!Fill(kFramePrefixBytes + length, deadline)) return Received::kEnded;
  message = std::span<const std::uint8_t>(buffer_.data() + start_ + kFramePrefixBytes, length);
  start_ += kFramePrefixBytes + length;
  return Received::kMessage;
}

}  // namespace plat::com::remoting
