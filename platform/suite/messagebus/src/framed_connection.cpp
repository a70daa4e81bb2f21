/*
 * Sends and receives frames over a nonblocking local socket, with poll waits bounded by the steady
 * clock. Send writes directly under sendLock_ or, once StartWriter has run, appends encoded bytes
 * to queued_ for the Write thread, which swaps out the whole queue and sends it with SendWhole.
 * Any send failure shuts the connection down, and closed_ with queueChanged_ wakes every waiter.
 * Receive hands out frames already buffered in reader_ before reading more.
 */
#include "framed_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace msgbus {
namespace {

// Waits until `fd` is ready for `events`, at most until `deadline`; false when the time
// is up first.
bool Ready(int fd, short events, std::optional<RealTime> deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      // Rounded up, so with 1.2 ms left poll waits 2 ms instead of waking just before the deadline
      // and spinning; the remainder is recomputed after each EINTR.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // poll takes an int, so a longer wait is capped and the loop waits again.
      timeout = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
    }
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

FramedConnection::~FramedConnection() {
  {
    std::lock_guard guard(queueLock_);
    closed_ = true;
  }
  queueChanged_.notify_all();
  // The writer thread uses this object, so it is joined before the members are destroyed.
  if (writer_.joinable()) writer_.join();
}

void FramedConnection::Shutdown() {
  {
    std::lock_guard guard(socketLock_);
    socket_.Shutdown();
  }
  {
    std::lock_guard guard(queueLock_);
    closed_ = true;
  }
  queueChanged_.notify_all();
}

void FramedConnection::StartWriter() {
  if (!writer_.joinable()) writer_ = std::thread([this] { Write(); });
}

bool FramedConnection::SendWhole(std::span<const std::uint8_t> bytes) {
  const RealTime deadline = std::chrono::steady_clock::now() + kSendPatience;
  std::lock_guard guard(sendLock_);
  // fd_ is read under sendLock_, which TakeSocket also holds when it sets -1, so no send starts on
  // a socket that has been given back.
  const int fd = fd_;
  if (fd < 0) return false;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t now = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (now > 0) {
      sent += static_cast<std::size_t>(now);
    } else if (now < 0 && errno == EINTR) {
      continue;
    } else if (now == 0 || errno != EAGAIN || !Ready(fd, POLLOUT, deadline)) {
      return false;
    }
  }
  return true;
}

bool FramedConnection::Send(const Frame& frame) {
  const std::vector<std::uint8_t> bytes = EncodeFrame(frame);
  if (!writer_.joinable()) {
    if (SendWhole(bytes)) return true;
    Shutdown();
    return false;
  }
  std::unique_lock lock(queueLock_);
  if (closed_) return false;
  const RealTime now = std::chrono::steady_clock::now();
  // Sending directly requires that the writer holds nothing and nothing is queued, so the frame
  // cannot overtake earlier ones.
  if (!writing_ && queued_.empty() && now - lastSent_ >= kQuiet) {
    lastSent_ = now;
    const auto sent = SendSome(bytes);
    if (sent && *sent == bytes.size()) return true;
    if (sent) {
      // The untaken rest of the frame is queued for the writer, ahead of any later frame.
      queued_.insert(queued_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(*sent), bytes.end());
      queueChanged_.notify_all();
      return true;
    }
  } else if (queueChanged_.wait_for(lock, kSendPatience, [&] { return closed_ || queued_.size() < kQueuedLimit; }) &&
             !closed_) {
    // The limit is checked before appending, so the queue can exceed kQueuedLimit by up to one
    // frame.
    queued_.insert(queued_.end(), bytes.begin(), bytes.end());
    queueChanged_.notify_all();
    return true;
  }
  lock.unlock();
  Shutdown();
  return false;
}

void FramedConnection::Write() {
  std::vector<std::uint8_t> bytes;
  std::unique_lock lock(queueLock_);
  for (;;) {
    queueChanged_.wait(lock, [&] { return closed_ || !queued_.empty(); });
    if (closed_) return;
    // Takes everything queued at once; writing_ keeps Send's direct path off until these bytes are
    // out.
    bytes.swap(queued_);
    writing_ = true;
    queueChanged_.notify_all();  // room for those waiting
    lock.unlock();
    const bool sent = SendWhole(bytes);
    bytes.clear();
    lock.lock();
    writing_ = false;
    lastSent_ = std::chrono::steady_clock::now();
    if (!sent) {
      lock.unlock();
      Shutdown();
      return;
    }
  }
}

std::optional<std::size_t> FramedConnection::SendSome(std::span<const std::uint8_t> bytes) {
  std::lock_guard guard(sendLock_);
  if (fd_ < 0) return std::nullopt;
  for (;;) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    // A full socket reports 0 bytes taken, not a failure.
    if (errno == EAGAIN) return 0;
    if (errno != EINTR) return std::nullopt;
  }
}

bool FramedConnection::AwaitRoom() {
  const int fd = fd_;
  if (fd < 0) return false;
  pollfd watched{fd, POLLOUT, 0};
  while (::poll(&watched, 1, -1) < 0)
    if (errno != EINTR) return false;
  return (watched.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

plat::LocalConnection FramedConnection::TakeSocket() {
  std::lock_guard guard(sendLock_);
  // sendLock_ is taken first, so a send in progress finishes before the socket is shut down and
  // given back.
  std::lock_guard socketGuard(socketLock_);
  socket_.Shutdown();
  fd_ = -1;
  return std::move(socket_);
}

std::optional<Frame> FramedConnection::Receive(std::optional<RealTime> deadline,
                                              const std::function<void()>& beforeReading) {
  const int fd = fd_;
  for (;;) {
    bool bad = false;
    if (auto bytes = reader_.Next(bad)) {
      if (auto frame = DecodeFrame(*bytes)) return frame;
      bad = true;
    }
    if (bad) {
      Shutdown();
      return std::nullopt;
    }
    if (beforeReading) beforeReading();
    const std::span<std::uint8_t> space = reader_.Space();
    const ssize_t got = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
    if (got > 0) {
      reader_.Received(static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      return std::nullopt;
    } else if (errno == EAGAIN) {
      if (!Ready(fd, POLLIN, deadline)) return std::nullopt;
    }
  }
}

}  // namespace msgbus
