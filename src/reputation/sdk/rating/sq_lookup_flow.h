// The rating flows that ask the cloud one question and take its answer as it comes (the
// message and the IP-spam ratings): one five-state table (check, lookup, error, finish),
// one query, one answer read into the session's result attributes, and the synchronous call
// that runs a session and hands its results to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/sdk/api/sq_attributes_record.h"
#include "reputation/sdk/rating/sq_query_builder.h"
#include "reputation/sdk/rating/sq_session.h"
#include "reputation/sdk/transport/sq_netmanager.h"

// A lookup flow's session: the shared leading part, the result attributes (fresh: reputation
// 15) and the origin of the result.
struct sq_lookup_session : sq_session {
  sq_attributes results;
  std::uint32_t origin = SQ_FOUNDBY_NONE;
};

namespace sqsdk {

// An answer field the flow reads: its tag, the value length it must have, and where the value
// goes. A field of another length is skipped.
struct LookupAnswerField {
  std::int32_t tag;
  std::int32_t length;
  void (*store)(sq_lookup_session& session, const unsigned char* value);
};

struct LookupFlow {
  std::uint32_t area;
  const char* submitted;  // what "Submitting %s to SQ for rating" names
  QueryFailures failures;
  const char* finished;  // the finish state's record
  // Writes the query group (WriteQueryGroupStart, then the flow's own fields).
  bool (*writeGroup)(RPL_Packet* packet, const sq_session& session);
  void (*dataFailed)(const sq_session& session);  // may be null
  const LookupAnswerField* answerFields;
  std::size_t answerFieldCount;
  void (*answerRead)(sq_lookup_session& session);  // after the answer's last field; may be null
  sq_net_completion completion;                     // the flow's own, calling LookupAnswer
  sq_fsm* sq_rating_modules::*table;
};

// The flow's state table with its five entries ("End", "Do Solvique?", "Solvique Lookup",
// "Error", "Finish"): check -> lookup -> finish -> end; lookups off: check -> end; an
// exception -> error -> finish. 0, or 1 when it cannot be made.
int LookupTableInit(sq_fsm*& table, const sq_fsm_state (&states)[5]) noexcept;

// The handlers, each for the function named.
int LookupCheck(const LookupFlow& flow, sq_task* task, const char* function) noexcept;
int LookupQuery(const LookupFlow& flow, sq_task* task, const char* function) noexcept;
int LookupResponse(const LookupFlow& flow, sq_task* task, const char* function) noexcept;
int LookupFailure(const LookupFlow& flow, sq_task* task, const char* function) noexcept;
int LookupFinish(const LookupFlow& flow, sq_task* task, const char* function) noexcept;
// The network manager's completion: reads a good answer into the session, hands the task back
// to the worker; frees both packets.
void LookupAnswer(const LookupFlow& flow, sq_handle* handle, void* user_data, std::int32_t status,
                  RPL_Packet* request, RPL_Packet* response, const char* function) noexcept;

// Prepares a session made by the flow's entry point: handle, magic, flags, group tag, the
// caller's query fields (taken from the attributes) and the destroyer.
void LookupSessionStart(sq_lookup_session& session, sq_handle* handle, std::uint32_t flags, std::uint32_t groupTag,
                        sq_attributes* attributes, void (*destroy)(sq_session*)) noexcept;
// Runs the session to its end in this call and returns its status; the session stays the
// caller's.
int LookupRunToEnd(const LookupFlow& flow, sq_lookup_session* session) noexcept;
// Hands the session's results (the result attributes and the query as sent) to the
// attributes.
void LookupHandOver(sq_lookup_session& session, sq_attributes* attributes) noexcept;
// Both, then frees the session: the session's status.
int LookupRun(const LookupFlow& flow, sq_lookup_session* session, sq_attributes* attributes) noexcept;

}  // namespace sqsdk
