// Rating a connection: starting a session, waiting for it or handing it back, and collecting
// it.
#include "reputation/sdk/rating/sq_rateconn.h"

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// Tag of the empty field that StartSession appends after the caller's query fields.
constexpr std::uint32_t kEndOfFieldsTag = 62;  // the empty field closing the caller's query fields

constexpr std::uint32_t kBothDirections = SQ_RATE_FLAG_CONN_INBOUND | SQ_RATE_FLAG_CONN_OUTBOUND;

// Maps the direction flags to a direction. Neither flag and both flags give none. For example,
// 0x4000000 gives inbound and 0xC000000 gives none; RateConnection traces an error for the second
// case but still rates.
int Direction(std::uint32_t flags) {
  if ((flags & kBothDirections) == kBothDirections) return kDirectionNone;
  if ((flags & SQ_RATE_FLAG_CONN_INBOUND) != 0) return kDirectionInbound;
  if ((flags & SQ_RATE_FLAG_CONN_OUTBOUND) != 0) return kDirectionOutbound;
  return kDirectionNone;
}

// The call's arguments as one record.
struct Call {
  sq_handle* handle;
  const Drel_Addr* address1;
  std::uint16_t port1;
  const Drel_Addr* address2;
  std::uint16_t port2;
  std::uint8_t protocol;
  std::uint32_t flags;
  sq_attributes* attributes;
  sq_session** session;
  sq_rate_callback callback;
  void* userData;
};

// A failure before a session ran: reported to the callback through the shared error
// session.
int FailBeforeSession(const Call& call, const char* message, int result) {
  // A null message means nothing is traced here.
  if (message != nullptr) SQ_TRACE(call.handle, SQ_LOG_ERROR, kAreaConnectionRating, "%s", message);
  // Without a callback, the return value is the only report of the failure. The error session is
  // shared, so each failure overwrites its status, and a later call that passes it as *session
  // returns the latest status.
  if (call.callback != nullptr) {
    sq_session* error = ErrorSession();
    error->status.store(static_cast<std::uint32_t>(result));
    call.callback(call.handle, error, SQ_CALLBACK_ERROR, call.userData);
  }
  return result;
}

// Outputs a session that the caller owns now, and frees it.
int Output(sq_conn_session* session, sq_attributes* attributes) {
  // The session is destroyed whatever the output result.
  const int result = _conn_session_output(session, attributes);
  DestroySession(session);
  return result;
}

// TakeForCollection sorts the caller's session into one of four cases: an invalid pointer, one
// owned by a synchronous call, one still running, or one handed over. Only the last case clears
// the caller's pointer and outputs the session.
int CollectPrior(const Call& call) {
  sq_handle* handle = call.handle;
  auto* session = static_cast<sq_conn_session*>(*call.session);
  switch (TakeForCollection(handle, session)) {
    case Collect::kInvalid:
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaConnectionRating, "Invalid rating session parameter");
      return SQ_ERROR;
    case Collect::kSynchronous:
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaConnectionRating,
               "Session is collected by the synchronous call that started it");
      return SQ_ERROR;
    case Collect::kPending:
      return SQ_PENDING;
    case Collect::kTaken:
      break;
  }
  *call.session = nullptr;
  return Output(session, call.attributes);
}

// The task's completion when the caller gave a callback: hands the session to it.
void TaskComplete(sq_task* task, int, void* data) {
  auto* handle = static_cast<sq_handle*>(data);
  // A completion that arrives after the handle is gone is dropped without touching the session.
  if (!IsLiveHandle(handle)) return;
  auto* session = static_cast<sq_session*>(task);
  sq_rate_callback callback = nullptr;
  void* userData = nullptr;
  // The callback may collect (free) a session that no call waits for.
  const bool synchronous = session->synchronous;
  // A synchronous session takes its callback from the session itself. Otherwise DeliverSession
  // supplies the callback and user data, and a false result discards the completion.
  if (synchronous) {
    // The waiting call collects it once this completion is over.
    callback = session->callback;
    userData = session->userData;
  } else if (!DeliverSession(handle, session, callback, userData)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaConnectionRating, "Invalid session object completed, discarding");
    return;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Session object completed w/ registered callback");
  if (callback != nullptr) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Calling registered callback");
    callback(handle, session, SQ_CALLBACK_COMPLETE, userData);
  } else {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaConnectionRating, "Session object completed, but has NULL callback");
  }
  // This signals the call waiting in sq_task_wait_completion that the callback has returned. Only
  // after that does the waiting call take and free the session, so the callback never works on a
  // freed session.
  if (synchronous) sq_task_completion_returned(task);
}

// Starts a session and runs its first steps in this thread.
int StartSession(const Call& call) {
  sq_handle* handle = call.handle;
  // This flag changes only the trace.
  const bool answerAtOnce = call.callback == nullptr && call.session != nullptr;
  if (answerAtOnce)
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Checking if satisfied immediately, from cache.");
  if (call.address1 == nullptr || call.address2 == nullptr)
    return FailBeforeSession(call, "Invalid address parameter", SQ_ERROR);
  sq_conn_session* session = nullptr;
  const int created = _conn_session_create(handle, &session, call.address1, call.port1, call.address2, call.port2,
                                           call.protocol, call.callback, call.userData, call.flags,
                                           Direction(call.flags));
  if (created != SQ_OK) return FailBeforeSession(call, nullptr, created);
  // Read from here on, not from the session: a callback may free the session before the run
  // returns.
  const bool synchronous =
      (call.callback == nullptr && call.session == nullptr) || (call.flags & SQ_RATE_SYNCHRONOUS) != 0;
  session->synchronous = synchronous;

  if (call.attributes != nullptr) {
    // Closes the caller's fields with the empty tag-62 field, then moves the list into the
    // session, so the attributes no longer hold those fields.
    SQ_AttributesAddSQQueryField(handle, call.attributes, kEndOfFieldsTag, "", 0);
    session->fields = std::move(call.attributes->fields);
  }
  Drel_GetTimeOfDay(&session->start, nullptr);
  // A completion runs only when a callback was given; without one, nothing is called when the task
  // ends.
  const sq_task_completion completion = call.callback != nullptr ? TaskComplete : nullptr;
  // The session is not registered yet, so a failure here destroys it directly.
  if (sq_task_init(session, handle->ratings.connection, completion, handle) != 1) {
    DestroySession(session);
    return FailBeforeSession(call, "Unable to intitialize rating process", SQ_ERROR);
  }
  if (!AddSession(handle, session)) {
    DestroySession(session);
    return FailBeforeSession(call, "Unable to allocate memory for object", SQ_NOMEM);
  }

  // Runs the first steps in this thread. The result is invalid, ended, or a step at which the task
  // blocked and the worker carries on.
  const int step = sq_taskqueue_run(handle->ratings.queue, session);
  if (step == kTaskStepInvalid) {
    // The session is already registered with the handle, so it is taken back before it is
    // destroyed.
    TakeOwnSession(handle, session);
    DestroySession(session);
    return FailBeforeSession(call, "Unable to start session processing", SQ_ERROR);
  }
  if (synchronous) {
    // A blocked task goes on on the worker; this call waits, then collects it.
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "In Sync mode, waiting on task complete");
    // With a callback, the wait lasts until TaskComplete has returned, not only until the task
    // ends.
    if (completion != nullptr)
      sq_task_wait_completion(session);
    else
      sq_task_wait(session);
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Task complete");
    TakeOwnSession(handle, session);
    return Output(session, call.attributes);
  }
  if (call.callback != nullptr) {
    // The callback has the session, or will have it; it may be gone already.
    if (step == kTaskStepEnded) return SQ_OK;
    if (call.session != nullptr) *call.session = session;
    return SQ_PENDING;
  }
  // With a session pointer and no callback, a rating that already ended is output at once;
  // otherwise the session is stored and the call returns SQ_PENDING.
  if (TakeForCollection(handle, session) == Collect::kTaken) return Output(session, call.attributes);
  *call.session = session;
  return SQ_PENDING;
}

int RateConnection(const Call& call) {
  sq_handle* handle = call.handle;
  const bool bothDirections = (call.flags & kBothDirections) == kBothDirections;
  if (bothDirections)
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaConnectionRating,
             "Caller must not set both SQ_RATE_FLAG_CONN_INBOUND and SQ_RATE_FLAG_CONN_OUTBOUND");
  if (!sq_handle_rating_allowed(handle, kAreaConnectionRating)) return FailBeforeSession(call, nullptr, SQ_ERROR);
  // Attributes may be null only when a callback is given.
  const bool attributesOk = call.callback != nullptr ? call.attributes == nullptr || sq_attributes_valid(call.attributes)
                                                     : sq_attributes_valid(call.attributes);
  if (!attributesOk) return FailBeforeSession(call, "Invalid attributes parameter", SQ_ERROR);

  // A non-null *session means a collection call, not a new rating.
  if (call.session != nullptr && *call.session != nullptr) {
    if (*call.session == ErrorSession()) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Returning error status");
      return static_cast<int>(ErrorSession()->status.load());
    }
    // With both direction flags set, a collection call returns SQ_ERROR without touching the
    // session.
    if (bothDirections) return SQ_ERROR;
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Checking prior session");
    return CollectPrior(call);
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Starting new session");
  return StartSession(call);
}

}  // namespace

extern "C" {

int SQ_RateConnection(sq_handle* handle, const Drel_Addr* address1, uint16_t port1, const Drel_Addr* address2,
                      uint16_t port2, uint8_t protocol, uint32_t flags, sq_attributes* attributes) noexcept {
  // With no session pointer and no callback, the rating always runs synchronously.
  return SQ_RateConnectionExtended(handle, address1, port1, address2, port2, protocol, flags, attributes, nullptr,
                                   nullptr, nullptr);
}

int SQ_RateConnectionExtended(sq_handle* handle, const Drel_Addr* address1, uint16_t port1, const Drel_Addr* address2,
                              uint16_t port2, uint8_t protocol, uint32_t flags, sq_attributes* attributes,
                              sq_session** session, sq_rate_callback callback, void* user_data) noexcept {
  const Call call{handle, address1, port1, address2, port2, protocol, flags, attributes, session, callback, user_data};
  // An invalid handle still reaches the callback, through the error session.
  if (!IsLiveHandle(handle)) return FailBeforeSession(call, nullptr, SQ_ERROR);
  SQ_TRACE_ENTER(handle, kAreaConnectionRating, "args((ip), %u, (ip), %u, %u, 0x%x, %p, %p, %p, %p)", port1, port2,
                 protocol, flags, static_cast<void*>(attributes), static_cast<void*>(session),
                 reinterpret_cast<void*>(callback), user_data);
  return TraceExit(handle, kAreaConnectionRating, __func__, RateConnection(call));
}

}  // extern "C"
