// The connection rating's state table and its handlers.
#include <cstring>

#include "reputation/sdk/packet/rpl_packet_owner.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/transport/sq_netmanager.h"
#include "reputation/sdk/rating/sq_query_builder.h"
#include "reputation/sdk/rating/sq_rateconn.h"
#include "reputation/sdk/rating/sq_sqcache.h"
#include "reputation/sdk/rating/sq_throttle.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// State 0 ("End") has no handler. Only the lookup state has a second handler, which runs when the
// task resumes after the network completion.
const sq_fsm_state kStates[] = {
    {"End", nullptr, nullptr},
    {"Do Solvique?", _conn_state_check_sq, nullptr},
    {"Solvique Lookup", _conn_state_sq_lookup, _conn_state_sq_response},
    {"Error", _conn_state_failure, nullptr},
    {"Finish", _conn_state_finish, nullptr},
};

// Each row gives a state and its three successors. The all-zero row ends the list, and sq_fsm_make
// receives both sizes from std::size.
const sq_fsm_transition kTransitions[] = {
    {1, {2, 5, 3}},
    {2, {4, 4, 3}},
    {3, {4, 4, 4}},
    {4, {5, 5, 5}},
    {0, {0, 0, 0}},
};

// The session a handler runs for, or null when the task drives none.
sq_conn_session* SessionOf(sq_task* task) {
  // The && checks the task for null before the magic is read through the cast.
  auto* session = static_cast<sq_conn_session*>(static_cast<sq_session*>(task));
  return task != nullptr && session->sessionMagic == kSessionMagic ? session : nullptr;
}

sq_handle* HandleOf(sq_conn_session* session) { return session != nullptr ? session->handle : nullptr; }

// Traces the handler's exit and passes its result through unchanged.
int Leave(sq_conn_session* session, const char* function, int result) {
  return TraceHandlerExit({HandleOf(session), kAreaConnectionRating, function}, result);
}

// Looks one address up in the result cache; true when it was found.
bool LookUpCached(sq_conn_session& session, const unsigned char* key, const char* keyText, const char* name,
                  std::int32_t& reputation, std::uint32_t& timeToLive, char (&code)[kCodeSize],
                  std::uint32_t& origin, bool& refreshDue) {
  sq_handle* handle = session.handle;
  sq_sqcache_result cached;
  int stale = 0;
  int due = 0;
  // A nonzero result from sq_sqcache_get is a miss, and the output references keep their values. A
  // hit that is due for refresh is still used but marked SQ_FOUNDBY_SQCACHE_STALE, so the cloud is
  // asked again.
  if (sq_sqcache_get(handle, key, &cached, nullptr, &stale, &due) != 0) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "%s (%s) not found in cache.", name, keyText);
    return false;
  }
  refreshDue = due != 0;
  origin = refreshDue ? SQ_FOUNDBY_SQCACHE_STALE : SQ_FOUNDBY_SQCACHE;
  reputation = cached.reputation;
  timeToLive = cached.timeToLive;
  std::memcpy(code, cached.code, kCodeSize);
  // Forces a terminator even if the cached code lacks one.
  code[kCodeSize - 1] = '\0';
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating,
           "%s (%s) found in cache%s, updating entry with cached information ", name, keyText,
           refreshDue ? " (stale)" : "");
  return true;
}

}  // namespace

int sq_rateconn_init(sq_handle* handle) noexcept {
  sq_fsm*& table = handle->ratings.connection;
  // sq_fsm_make's 1 becomes 0, and anything else becomes 1.
  return sq_fsm_make(&table, kStates, std::size(kStates), kTransitions, std::size(kTransitions)) == 1 ? 0 : 1;
}

void sq_rateconn_cleanup(sq_handle* handle) noexcept { sq_fsm_destroy(&handle->ratings.connection); }

int _conn_state_check_sq(sq_task* task) noexcept {
  sq_conn_session* session = SessionOf(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;  // no handle to trace through
  sq_handle* handle = session->handle;
  SQ_TRACE_ENTER(handle, kAreaConnectionRating, "args(%p)", static_cast<void*>(task));
  // Only kSwitchOn goes on to the lookup; any other value fails the rating.
  if (handle->network.lookups == kSwitchOn) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Do Solvique lookup");
    return Leave(session, __func__, SQ_TASK_SUCCESS);
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Solvique lookups disabled");
  // Nothing can be known: the rating fails instead of passing its start values off as an
  // answer.
  session->lookupsOff = true;
  // The SQ_ERROR status together with lookupsOff makes _conn_session_output count the lookup as
  // unrated.
  session->status.store(SQ_ERROR);
  return Leave(session, __func__, SQ_TASK_FAIL);
}

int _conn_state_sq_lookup(sq_task* task) noexcept {
  sq_conn_session* session = SessionOf(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;  // no handle to trace through
  sq_handle* handle = session->handle;
  SQ_TRACE_ENTER(handle, kAreaConnectionRating, "args(%p)", static_cast<void*>(task));
  sq_attributes& results = session->results;
  const bool skipCache = (session->flags & SQ_RATE_SKIP_CACHE) != 0;
  bool ask = skipCache;
  if (skipCache) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Skipping cache lookips (SQ_RATE_SKIP_CACHE is on).");
  } else {
    bool due1 = false;
    bool due2 = false;
    const bool hit1 = LookUpCached(*session, session->key1, session->keyText1, "Source", results.reputation1,
                                   results.timeToLive, results.code1, session->origin1, due1);
    const bool hit2 = LookUpCached(*session, session->key2, session->keyText2, "Dest", results.reputation2,
                                   results.timeToLive2, results.code2, session->origin2, due2);
    // The cloud is asked unless both addresses hit fresh entries. For example, a fresh source hit
    // with a destination miss still queries, while two fresh hits finish with the cached values
    // and no network use.
    ask = !hit1 || !hit2 || due1 || due2;
  }
  if (!ask) return Leave(session, __func__, SQ_TASK_SUCCESS);

  // A throttled request sets SQ_THROTTLED but returns success. No query is sent, and the output
  // later returns SQ_THROTTLED.
  if (sq_throttle_check(&handle->throttle, session->direction) == SQ_THROTTLED) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Throttling request");
    session->status.store(SQ_THROTTLED);
    return Leave(session, __func__, SQ_TASK_SUCCESS);
  }

  SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Submitting %s/%s to SQ for rating", session->keyText1,
           session->keyText2);
  std::uint32_t sequence = 0;
  sq_net_get_next_sequence(handle, &sequence);
  // OwnedPacket frees the packet on every return below until it is released.
  rpl::OwnedPacket packet(_conn_build_query(session, sequence));
  if (!packet) return Leave(session, __func__, SQ_TASK_EXCEPTION);

  SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Queuing SQ query, sequence = %d", static_cast<int>(sequence));
  // Both the count and the resume are set before sending, because the completion may run on the
  // manager's thread before sq_netmanager_send returns.
  session->outstanding.store(1);
  sq_task_set_resume(task);
  const SqNetworkConfig& network = handle->network;
  const int sent =
      sq_netmanager_send(handle, 0, sequence, packet.get(), _conn_sq_callback, network.attemptTimeoutMicros,
                         static_cast<std::int32_t>(network.attempts),
                         static_cast<std::uint32_t>(network.requestLifetimeMicros), session);
  // Only SQ_NETSEND_REFUSED counts as failure here; every other result takes the blocked path.
  if (sent == SQ_NETSEND_REFUSED) {
    // Nothing was queued and no completion will come: the lookup ends here, with the packet.
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaConnectionRating, "Unable to queue network query");
    session->outstanding.store(0);
    return Leave(session, __func__, SQ_TASK_EXCEPTION);
  }
  // The packet is the manager's now; its completion resumes the task once this step is over.
  (void)packet.release();
  return Leave(session, __func__, SQ_TASK_BLOCKED);
}

int _conn_state_sq_response(sq_task* task) noexcept {
  sq_conn_session* session = SessionOf(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;  // no handle to trace through
  SQ_TRACE_ENTER(session->handle, kAreaConnectionRating, "args(%p)", static_cast<void*>(task));
  // A resume that comes before the completion has decremented the count simply waits again.
  if (session->outstanding.load() > 0) {
    sq_task_set_resume(task);
    return Leave(session, __func__, SQ_TASK_BLOCKED);
  }
  // The step succeeds only on SQ_OK. A network failure stored by the callback fails the step.
  return Leave(session, __func__, session->status.load() == SQ_OK ? SQ_TASK_SUCCESS : SQ_TASK_FAIL);
}

int _conn_state_failure(sq_task* task) noexcept {
  sq_conn_session* session = SessionOf(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;  // no handle to trace through
  SQ_TRACE_ENTER(session->handle, kAreaConnectionRating, "args(%p)", static_cast<void*>(task));
  SQ_TRACE(session->handle, SQ_LOG_INFO, kAreaConnectionRating, "Error during rating process, aborting.");
  std::uint32_t ok = SQ_OK;
  // Turns SQ_OK into SQ_ERROR only. An earlier status, such as a network result, is kept.
  session->status.compare_exchange_strong(ok, SQ_ERROR);
  return Leave(session, __func__, SQ_TASK_SUCCESS);
}

int _conn_state_finish(sq_task* task) noexcept {
  sq_conn_session* session = SessionOf(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;  // no handle to trace through
  SQ_TRACE_ENTER(session->handle, kAreaConnectionRating, "args(%p)", static_cast<void*>(task));
  SQ_TRACE(session->handle, SQ_LOG_INFO, kAreaConnectionRating, "Connection rating process finished.");
  // Only traces; the status is left as it is.
  return Leave(session, __func__, SQ_TASK_SUCCESS);
}
