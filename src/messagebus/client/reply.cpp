#include "messagebus/client/reply.h"

#include "messagebus/paths/perf_timer.h"
#include "shared/logging/logging.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace Tavin {
namespace {

// A wait in real time never longer than this, so that the platform clock is looked at
// again: a clock that tests move by hand, or one that runs faster than real time.
constexpr std::uint64_t kLookAgainMilliseconds = 10;

// Whether the future is ready by `deadline` of the platform clock (milliseconds).
bool ReadyBy(const std::future<std::shared_ptr<Message>>& future, std::uint64_t deadline) {
  for (;;) {
    if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return true;
    const std::uint64_t now = internal::UnbiasedMilliseconds();
    if (now >= deadline) return false;
    const std::uint64_t slice = std::min(deadline - now, kLookAgainMilliseconds);
    if (future.wait_for(std::chrono::milliseconds(slice)) == std::future_status::ready) return true;
  }
}

std::uint64_t After(std::uint64_t now, std::uint64_t milliseconds) {
  return milliseconds > UINT64_MAX - now ? UINT64_MAX : now + milliseconds;
}

}  // namespace

ReplyImpl::ReplyImpl(std::future<std::shared_ptr<Message>> future, const std::uint64_t& timeout)
    : m_future(std::move(future)),
      m_deadline(After(After(internal::UnbiasedMilliseconds(), timeout), 1000)) {}

std::shared_ptr<Message> ReplyImpl::getMessage() { return m_status == kReplyReceived ? m_message : nullptr; }

DWORD ReplyImpl::getReplyMessage() {
  if (!m_future.valid()) {
    ETW_LOG(4, u"MessageBusReply", u"Tavin::ReplyImpl::getReplyMessage",
            u"Reply future is in an invalid state. Returning.");
    return kReplyInvalid;
  }
  // At the deadline itself it has timed out: a clock standing still there must not wait on.
  if (!ReadyBy(m_future, m_deadline)) {
    ETW_LOG(4, u"MessageBusReply", u"Tavin::ReplyImpl::getReplyMessage",
            u"Reply future did not get fulfilled on time. Returning.");
    return kReplyTimedOut;
  }
  // The bus's time-out is stored as ECANCELED of the generic category; an abandoned
  // promise or any other failure makes the reply invalid.
  try {
    m_message = m_future.get();
  } catch (const std::system_error& error) {
    return error.code() == std::error_code(ECANCELED, std::generic_category()) ? kReplyTimedOut : kReplyInvalid;
  } catch (...) {
    return kReplyInvalid;
  }
  return m_message ? kReplyReceived : kReplyInvalid;
}

DWORD ReplyImpl::getStatus() {
  if (m_status != kReplyPending) return m_status;
  m_status = getReplyMessage();
  return m_status;
}

DWORD ReplyImpl::waitFor(const std::uint64_t& milliseconds) {
  if (m_status != kReplyPending) return m_status;
  if (!m_future.valid()) {
    ETW_LOG(4, u"MessageBusReply", u"Tavin::ReplyImpl::waitFor", u"Reply future is in an invalid state. Returning.");
    m_status = kReplyInvalid;
    return m_status;
  }
  if (!ReadyBy(m_future, After(internal::UnbiasedMilliseconds(), milliseconds))) {
    ETW_LOG(2, u"MessageBusReply", u"Tavin::ReplyImpl::waitFor", u"Reply waitFor timed out. Returning.");
    return m_status;
  }
  m_status = getReplyMessage();
  return m_status;
}

}  // namespace Tavin
