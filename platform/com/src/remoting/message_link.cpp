#include "remoting/message_link.h"

#include "remoting/envelope.h"

#include <cstring>

namespace plat::com::remoting {
namespace {

constexpr std::size_t kReceiveChunk = 64 * 1024;

}  // namespace

MessageLink::MessageLink(LocalConnection connection) : connection_(std::move(connection)), buffer_(kReceiveChunk) {}

bool MessageLink::Send(const WireWriter& message) {
  std::lock_guard guard(sendLock_);
  return connection_.Send(message.Data(), std::nullopt);
}

// Makes sure `wanted` bytes are there after start_, reading as much as the buffer takes.
bool MessageLink::Fill(std::size_t wanted) {
  if (end_ - start_ >= wanted) return true;
  if (start_ != 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (buffer_.size() < wanted) buffer_.resize(wanted);
  while (end_ < wanted) {
    const auto got = connection_.Receive(std::span(buffer_).subspan(end_), std::nullopt);
    if (!got) return false;
    end_ += *got;
  }
  return true;
}

bool MessageLink::Receive(std::span<const std::uint8_t>& message) {
  // What was handed out last is consumed now; a large buffer is given back once empty.
  if (start_ == end_) {
    start_ = end_ = 0;
    if (buffer_.size() > kReceiveChunk) {
      buffer_.resize(kReceiveChunk);
      buffer_.shrink_to_fit();
    }
  }
  if (!Fill(kFramePrefixBytes)) return false;
  const std::uint32_t length =
      FrameLength(std::span<const std::uint8_t, kFramePrefixBytes>(buffer_.data() + start_, kFramePrefixBytes));
  if (length > kMaxFrameBytes) return false;
  if (!Fill(kFramePrefixBytes + length)) return false;
  message = std::span<const std::uint8_t>(buffer_.data() + start_ + kFramePrefixBytes, length);
  start_ += kFramePrefixBytes + length;
  return true;
}

}  // namespace plat::com::remoting
