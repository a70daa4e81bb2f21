/*
 * Keeps each handle's set of live rating sessions under the set's lock, and decides whether a
 * collecting call may take a session from three things: its synchronous flag, its callback, and
 * either its delivered flag or its task state. AddSession records a session and DeliverSession
 * marks it as handed to its callback. TakeForCollection or TakeOwnSession then removes it from the
 * set before DestroySession frees it. A pointer that is no longer in the set is refused without
 * its fields being read.
 */
#include "reputation/sdk/rating/sq_session.h"

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"

namespace sqsdk {
namespace {

sq_session_record& Sessions(sq_handle* handle) { return handle->ratings.sessions; }

}  // namespace

bool AddSession(sq_handle* handle, sq_session* session) noexcept {
  auto& record = Sessions(handle);
  std::lock_guard guard(record.lock);
  try {
    record.live.insert(session);
  } catch (...) {
    return false;
  }
  return true;
}

bool IsLiveSession(sq_handle* handle, const sq_session* session) noexcept {
  auto& record = Sessions(handle);
  std::lock_guard guard(record.lock);
  // The set's key type is a non-const pointer, so the const is cast away only for the lookup;
  // count changes nothing.
  return record.live.count(const_cast<sq_session*>(session)) != 0;
}

Collect TakeForCollection(sq_handle* handle, sq_session* session) noexcept {
  auto& record = Sessions(handle);
  std::lock_guard guard(record.lock);
  if (record.live.count(session) == 0) return Collect::kInvalid;
  if (session->synchronous) return Collect::kSynchronous;
  // With a callback the session is ready once DeliverSession has marked it. Without one it is
  // ready once its task has ended.
  const bool reachedCaller = session->callback != nullptr ? session->delivered : sq_task_is_done(session) == 1;
  if (!reachedCaller) return Collect::kPending;
  // Erasing under the lock means that a second call with the same pointer gets kInvalid, so only
  // one caller ever collects the session.
  record.live.erase(session);
  return Collect::kTaken;
}

void TakeOwnSession(sq_handle* handle, sq_session* session) noexcept {
  auto& record = Sessions(handle);
  std::lock_guard guard(record.lock);
  record.live.erase(session);
}

bool DeliverSession(sq_handle* handle, sq_session* session, sq_rate_callback& callback, void*& user_data) noexcept {
  auto& record = Sessions(handle);
  std::lock_guard guard(record.lock);
  if (record.live.count(session) == 0) return false;
  session->delivered = true;
  callback = session->callback;
  user_data = session->userData;
  return true;
}

void DestroySession(sq_session* session) noexcept {
  sq_task_cleanup(session);
  session->sessionMagic = 0;
  session->destroy(session);
}

sq_session* ErrorSession() noexcept {
  struct ErrorRecord : sq_session {
    ErrorRecord() { sessionMagic = kSessionMagic; }
  };
  static ErrorRecord session;
  return &session;
}

}  // namespace sqsdk

bool sq_handle_rating_allowed(sq_handle* handle, std::uint32_t area) noexcept {
  if (!sqsdk::IsLiveHandle(handle)) return false;
  if (handle->network.mode != sqsdk::kModeSharingService) return true;
  SQ_TRACE(handle, SQ_LOG_ERROR, area, "Rating is not allowed on provided sq handle");
  return false;
}
