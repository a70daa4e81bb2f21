/*
 * Runs a cloud rating lookup as a table-driven task. Handlers check that lookups are on, build and
 * queue the query, wait for the answer, and record failure or the end of the run. LookupAnswer is
 * the network completion: it stores the status, reads the answer's fields into the session,
 * decrements the outstanding counter and pushes the task back onto the queue. The outstanding
 * counter and status are atomics that this completion and the handlers share. A caller calls
 * LookupSessionStart, then LookupRun, which runs the task to its end, hands the results to the
 * attributes and destroys the session.
 */
#include "reputation/sdk/rating/sq_lookup_flow.h"

#include <algorithm>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/packet/rpl_packet_owner.h"

namespace sqsdk {
namespace {

// Each row pairs a state with three successor states, and a row of zeros ends the table; std::size
// passes the end row too.
const sq_fsm_transition kLookupTransitions[] = {
    {1, {2, 5, 3}}, {2, {4, 4, 3}}, {3, {4, 4, 4}}, {4, {5, 5, 5}}, {0, {0, 0, 0}},
};

constexpr std::int32_t kNoFieldTag = -1;  // a group's header or end

// The session a handler runs for, or null when the task drives none.
sq_lookup_session* LookupSessionOf(void* task) {
  // A task pointer is taken as a lookup session, but only a session whose magic was set by
  // LookupSessionStart is accepted.
  if (task == nullptr) return nullptr;
  auto* session = static_cast<sq_lookup_session*>(static_cast<sq_session*>(static_cast<sq_task*>(task)));
  return session->sessionMagic == kSessionMagic ? session : nullptr;
}

// The trace of a handler, with its entry record.
FlowTrace EnterHandler(const LookupFlow& flow, sq_lookup_session& session, const char* function) {
  const FlowTrace trace{session.handle, flow.area, function};
  if (TraceWanted(trace.handle, SQ_LOG_FUNCTION, trace.area))
    TraceFunction(trace.handle, trace.area, function, "ENTER", SQ_SOURCE_FILE, __LINE__, "args(%p)",
                  static_cast<void*>(&session));
  return trace;
}

const LookupAnswerField* KnownField(const LookupFlow& flow, std::int32_t tag) {
  // Linear search over the flow's known fields: the first matching tag wins, and null means the
  // tag is unknown.
  const LookupAnswerField* end = flow.answerFields + flow.answerFieldCount;
  const LookupAnswerField* found =
      std::find_if(flow.answerFields, end, [tag](const LookupAnswerField& field) { return field.tag == tag; });
  return found != end ? found : nullptr;
}

// Reads the answer's fields into the session; stops at a field it cannot read.
void ReadAnswer(const LookupFlow& flow, sq_lookup_session& session, RPL_Packet* response, const FlowTrace& trace) {
  std::int32_t group = kNoFieldTag;
  std::int32_t tag = kNoFieldTag;
  std::int32_t length = 0;
  while (RPL_PacketNextField(response, &group, &tag, &length) == 1) {
    // Group headers and ends carry tag -1 and have no value to read here.
    if (tag == kNoFieldTag) continue;
    if (const LookupAnswerField* known = KnownField(flow, tag)) {
      // A value is read into the session only when its length matches exactly; any other length is
      // warned about and skipped at the bottom of the loop.
      if (length == known->length) {
        unsigned char value[8];
        if (RPL_PacketReadData(response, value, length) != 1) break;
        known->store(session, value);
        session.origin = SQ_FOUNDBY_CLOUD;
        continue;
      }
      // Never read across the next header: a value of another length is skipped whole.
      SQ_FLOW_TRACE(trace, SQ_LOG_WARNING, "Skipping field %d of length %d (its value has %d bytes)", tag, length,
                    known->length);
    } else if ((session.flags & SQ_RATE_KEEP_RESPONSE_FIELDS) != 0) {
      SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Adding extra field %d (length %d) as custom response field", tag, length);
      if (sq_attributes_add_sq_query_field(session.handle, &session.results, static_cast<std::uint32_t>(tag),
                                           RPL_PacketGetCurrent(response), static_cast<std::uint32_t>(length)) != 0)
        SQ_FLOW_TRACE(trace, SQ_LOG_WARNING,
                      "Unable to add custom SQ field to response attributes: ftype: %d, length: %d", tag, length);
    }
    // Skipping the value's bytes puts the packet at the next header. A failed skip ends the loop,
    // like a failed read.
    if (length > 0 && RPL_PacketReadData(response, nullptr, length) != 1) break;
  }
  // The hook runs even when the loop stopped early on a bad field.
  if (flow.answerRead != nullptr) flow.answerRead(session);
}

}  // namespace

int LookupTableInit(sq_fsm*& table, const sq_fsm_state (&states)[5]) noexcept {
  // Returns 0 when the table was made and 1 when it was not.
  const bool made = sq_fsm_make(&table, states, std::size(states), kLookupTransitions, std::size(kLookupTransitions));
  return made ? 0 : 1;
}

int LookupCheck(const LookupFlow& flow, sq_task* task, const char* function) noexcept {
  sq_lookup_session* session = LookupSessionOf(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;  // no handle to trace through
  const FlowTrace trace = EnterHandler(flow, *session, function);
  if (session->handle->network.lookups == kSwitchOn) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Do Solvique lookup");
    return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
  }
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Solvique lookups disabled");
  return TraceHandlerExit(trace, SQ_TASK_FAIL);
}

int LookupQuery(const LookupFlow& flow, sq_task* task, const char* function) noexcept {
  sq_lookup_session* session = LookupSessionOf(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterHandler(flow, *session, function);
  sq_handle* handle = session->handle;
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Submitting %s to SQ for rating", flow.submitted);
  std::uint32_t sequence = 0;
  // The result is not checked; sequence stays 0 if nothing is written.
  sq_net_get_next_sequence(handle, &sequence);
  rpl::OwnedPacket packet(BuildQuery(*session, sequence, trace, flow.failures, flow.writeGroup, flow.dataFailed));
  if (!packet) return TraceHandlerExit(trace, SQ_TASK_EXCEPTION);

  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Queuing SQ query, sequence = %d", static_cast<int>(sequence));
  // Set before sending, since the completion may run and count down before sq_netmanager_send
  // returns.
  session->outstanding.store(1);
  sq_task_set_resume(task);
  const SqNetworkConfig& network = handle->network;
  const int sent = sq_netmanager_send(handle, 0, sequence, packet.get(), flow.completion, network.attemptTimeoutMicros,
                                      static_cast<std::int32_t>(network.attempts),
                                      static_cast<std::uint32_t>(network.requestLifetimeMicros), session);
  if (sent == SQ_NETSEND_REFUSED) {
    // Nothing was queued and no completion will come: the lookup ends here, with the packet.
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to queue network query");
    // With nothing queued, the counter is reset, and the owned packet is freed on return.
    session->outstanding.store(0);
    return TraceHandlerExit(trace, SQ_TASK_EXCEPTION);
  }
  // The packet is the manager's now (or its completion's, which already ran); the completion
  // resumes the task once this step is over.
  (void)packet.release();
  return TraceHandlerExit(trace, SQ_TASK_BLOCKED);
}

int LookupResponse(const LookupFlow& flow, sq_task* task, const char* function) noexcept {
  sq_lookup_session* session = LookupSessionOf(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterHandler(flow, *session, function);
  // While the answer is outstanding, the handler asks to be resumed and blocks again; once it is
  // counted down, the stored status decides success.
  if (session->outstanding.load() != 0) {
    sq_task_set_resume(task);
    return TraceHandlerExit(trace, SQ_TASK_BLOCKED);
  }
  return TraceHandlerExit(trace, session->status.load() == SQ_OK ? SQ_TASK_SUCCESS : SQ_TASK_FAIL);
}

int LookupFailure(const LookupFlow& flow, sq_task* task, const char* function) noexcept {
  sq_lookup_session* session = LookupSessionOf(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterHandler(flow, *session, function);
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Error during rating process, aborting.");
  std::uint32_t ok = SQ_OK;
  // Only an OK status becomes SQ_ERROR; an error already stored by LookupAnswer is kept.
  session->status.compare_exchange_strong(ok, SQ_ERROR);
  return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
}

int LookupFinish(const LookupFlow& flow, sq_task* task, const char* function) noexcept {
  sq_lookup_session* session = LookupSessionOf(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterHandler(flow, *session, function);
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "%s", flow.finished);
  return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
}

void LookupAnswer(const LookupFlow& flow, sq_handle* handle, void* user_data, std::int32_t status,
                  RPL_Packet* request, RPL_Packet* response, const char* function) noexcept {
  // Both packets go in every case.
  const rpl::OwnedPacket ownedRequest(request);
  // Both packets are owned here, so they are freed even when the session is gone.
  const rpl::OwnedPacket ownedResponse(response);
  sq_lookup_session* session = LookupSessionOf(user_data);
  // An answer for a session that is no longer live, or for something that is not a lookup session,
  // is dropped.
  if (handle == nullptr || session == nullptr || !IsLiveSession(handle, session)) return;
  const FlowTrace trace{handle, flow.area, function};
  // A good status comes with an answer; without one it is a failure.
  const std::int32_t result = status == SQ_OK && response == nullptr ? SQ_ERROR : status;
  // The status is stored before the counter drops, so a handler that sees 0 outstanding also sees
  // the final status.
  session->status.store(static_cast<std::uint32_t>(result));
  if (result == SQ_OK) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Received a good response");
    ReadAnswer(flow, *session, response, trace);
  } else {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Received a bad response");
  }
  session->outstanding.fetch_sub(1);
  // The task may run on at once; the session is not touched after this.
  sq_taskqueue_push(handle->ratings.queue, session);
}

void LookupSessionStart(sq_lookup_session& session, sq_handle* handle, std::uint32_t flags, std::uint32_t groupTag,
                        sq_attributes* attributes, void (*destroy)(sq_session*)) noexcept {
  // Setting the magic is what lets LookupSessionOf accept this session.
  session.sessionMagic = kSessionMagic;
  session.handle = handle;
  session.flags = flags;
  session.groupTag = groupTag;
  session.destroy = destroy;
  session.synchronous = true;
  // The fields move out of the caller's attributes, which are left in their moved-from state.
  session.fields = std::move(attributes->fields);
}

int LookupRunToEnd(const LookupFlow& flow, sq_lookup_session* session) noexcept {
  sq_handle* handle = session->handle;
  const FlowTrace trace{handle, flow.area, __func__};
  // The flow names, through a member pointer, which of the handle's tables drives this task.
  if (sq_task_init(session, handle->ratings.*flow.table, nullptr, nullptr) != 1) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to intitialize rating process");
    return SQ_ERROR;
  }
  if (!AddSession(handle, session)) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to allocate memory for object");
    return SQ_NOMEM;
  }
  // The first step runs on this thread; unless it is invalid, the call waits for the task to end
  // on the worker.
  const int step = sq_taskqueue_run(handle->ratings.queue, session);
  // A blocked task goes on on the worker, and ends there.
  if (step != kTaskStepInvalid) sq_task_wait(session);
  TakeOwnSession(handle, session);
  // An invalid first step gives SQ_ERROR; otherwise the status left by the handlers and the
  // completion is returned.
  return step == kTaskStepInvalid ? SQ_ERROR : static_cast<int>(session->status.load());
}

void LookupHandOver(sq_lookup_session& session, sq_attributes* attributes) noexcept {
  *attributes = std::move(session.results);
  attributes->rawRequest = std::move(session.query);
  attributes->rawRequestLength = session.queryLength;
  session.queryLength = 0;
}

int LookupRun(const LookupFlow& flow, sq_lookup_session* session, sq_attributes* attributes) noexcept {
  const int status = LookupRunToEnd(flow, session);
  // The results are handed over whatever the status, and the session is destroyed only after that.
  LookupHandOver(*session, attributes);
  DestroySession(session);
  return status;
}

}  // namespace sqsdk
