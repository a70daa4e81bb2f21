// The reply to one request: pending (1) until it is resolved once, through getStatus or
// waitFor, to received (0), timed out (2) or invalid (3). Its deadline is the request's
// time-out plus 1000 ms after it was made, on the unbiased interrupt-time clock (the
// platform clock here); it times out at the deadline itself.
#pragma once

#include "messagebus/client/message.h"

#include <cstdint>
#include <future>
#include <memory>

namespace Tavin {

inline constexpr DWORD kReplyReceived = 0;
inline constexpr DWORD kReplyPending = 1;
inline constexpr DWORD kReplyTimedOut = 2;
inline constexpr DWORD kReplyInvalid = 3;

class Reply {
 public:
  virtual ~Reply() = default;
  virtual DWORD currentStatus() = 0;
  virtual std::shared_ptr<Message> getMessage() = 0;
  virtual DWORD getStatus() = 0;
  virtual DWORD waitFor(const std::uint64_t& milliseconds) = 0;
};

class ReplyImpl : public Reply {
 public:
  ReplyImpl(std::future<std::shared_ptr<Message>> future, const std::uint64_t& timeout);

  // The stored status, without waiting.
  DWORD currentStatus() override { return m_status; }
  // The reply message once the status is 0; empty before any resolution.
  std::shared_ptr<Message> getMessage() override;
  // The stored status; a pending one is resolved first (waiting up to the deadline).
  DWORD getStatus() override;
  // Waits up to `milliseconds` for the reply: the stored status when it has not come (1
  // while pending); else it is resolved. A resolved reply keeps its status.
  DWORD waitFor(const std::uint64_t& milliseconds) override;

 private:
  DWORD getReplyMessage();

  DWORD m_status = kReplyPending;
  std::shared_ptr<Message> m_message;
  std::future<std::shared_ptr<Message>> m_future;
  std::uint64_t m_deadline;
};

}  // namespace Tavin
