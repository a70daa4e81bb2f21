// The URL rating's state table, its short states and the synchronous call that runs one
// rating from the URL text to the caller's objects.
#include <cstring>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/rating/sq_rateurl.h"
#include "reputation/sdk/url/sq_url_format.h"
#include "reputation/sdk/url/sq_url_parse.h"
#include "reputation/sdk/url/sq_url_patterns.h"
#include "reputation/sdk/url/sq_url_record.h"

using namespace sqsdk;

namespace {


// Indexed by state number: End is 0, Error 12 and Finish 13. The transition rows name these
// numbers, so this order cannot change without them.
const sq_fsm_state kUrlFlowStates[] = {
    {"End", nullptr, nullptr},
    {"Categorize Base", _state_catbase, nullptr},
    {"Do Embeddeds?", _state_check_embed, nullptr},
    {"Categorize Embeddeds", _state_catembed, nullptr},
    {"Do DNS?", _state_check_dns, nullptr},
    {"DNS Lookup", _state_dns_lookup, _state_dns_response},
    {"Do Solvique?", _state_check_sq, nullptr},
    {"Solvique Lookup", _state_sq_lookup, _state_sq_response},
    {"Do Rewrite?", _state_check_rewrite, nullptr},
    {"Rewrite IPv4", _state_rewrite_ipv4, nullptr},
    {"Rewrite IPv6", _state_rewrite_ipv6, nullptr},
    {"Pattern Match", _state_pattern_match, nullptr},
    {"Error", _state_failure, nullptr},
    {"Finish", _state_finish, nullptr},
    {"Restore Domain", _state_restore_domain, nullptr},
    {"Expired?", _state_check_expired, nullptr},
};

// Transition n (from 1): the state, then where SUCCESS, FAIL and EXCEPTION lead.
const sq_fsm_transition kUrlFlowTransitions[] = {
    {1, {3, 2, 16}},   {15, {17, 3, 16}}, {2, {4, 5, 16}},    {3, {5, 5, 16}},    {4, {6, 7, 16}},
    {5, {7, 7, 16}},   {6, {8, 9, 16}},   {7, {15, 17, 16}},  {8, {10, 15, 16}},  {9, {11, 12, 16}},
    {1, {14, 12, 16}}, {10, {13, 14, 16}}, {1, {14, 14, 16}}, {14, {15, 15, 16}}, {11, {17, 17, 16}},
    {12, {17, 17, 17}}, {13, {18, 18, 18}}, {0, {0, 0, 0}},
};

// The session's destroy hook, set by FillUrlSession; deletes the session as sq_url_session so its
// own destructor runs.
void DestroyUrlSession(sq_session* session) {
  std::unique_ptr<sq_url_session> owned(static_cast<sq_url_session*>(session));
}

// The session filled as the input says, with its base entry: SQ_OK or SQ_NOMEM.
int FillUrlSession(sq_url_session& session, sq_handle* handle, sq_url* url, std::uint32_t flags,
                const sq_url_rating_input* input, sq_attributes* attributes) {
  // Both magics are set so sq_url_session_of accepts this session when it comes back as a task.
  session.sessionMagic = kSessionMagic;
  session.magic = kUrlSessionMagic;
  session.handle = handle;
  session.flags = flags;
  session.groupTag = kUrlQueryGroup;
  session.destroy = DestroyUrlSession;
  // Marked synchronous: UrlRunToEnd waits for it in the caller's thread.
  session.synchronous = true;
  // The caller's field list is moved in, emptying attributes->fields; UrlHandOver later replaces
  // the whole attributes object.
  session.fields = std::move(attributes->fields);
  if (input != nullptr) {
    session.sessionId = input->session_id;
    session.categorySet = input->category_set;
    // The copy is bounded by the 256-byte queryText.
    if (input->query_text != nullptr) Drel_StrNCpy(session.queryText, input->query_text, sizeof session.queryText);
    if (input->addresses != nullptr) {
      // At most 20 addresses are kept: an address_count of 25 copies 20 and drops the rest.
      session.addressCount = std::min<std::uint32_t>(input->address_count, kUrlSessionAddresses);
      std::memcpy(session.addresses, input->addresses, session.addressCount * sizeof(Drel_Addr));
    }
  }
  // Both lists must exist before the base entry is added; on failure RateUrl's unique_ptr frees
  // the session.
  if (Drel_ListCreate(&session.matched) != 1 || Drel_ListCreate(&session.unrated) != 1) return SQ_NOMEM;
  // is_base 1 makes the base entry take a copy of url, which is why RateUrl destroys its parsed
  // URL right after this call.
  return _url_session_add(&session, url, nullptr, nullptr, SQ_FOUNDBY_NONE, 1) == 0 ? SQ_OK : SQ_NOMEM;
}

// Runs the task to its end in this call: the session's status.
int UrlRunToEnd(sq_url_session& session) {
  sq_handle* handle = session.handle;
  // Binds the session, as a task, to the handle's URL state machine.
  if (sq_task_init(&session, handle->ratings.url, nullptr, nullptr) != 1) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Unable to intitialize rating process");
    return SQ_ERROR;
  }
  if (!AddSession(handle, &session)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Unable to allocate memory for object");
    return SQ_NOMEM;
  }
  // kTaskStepInvalid means the run never started, so there is nothing to wait for and the result
  // is SQ_ERROR; any other step may have left the task blocked on a lookup.
  const int step = sq_taskqueue_run(handle->ratings.queue, &session);
  // A blocked task goes on on the worker, and ends there.
  if (step != kTaskStepInvalid) sq_task_wait(&session);
  // The handle's hold on the session is taken back before its status is read, so RateUrl can hand
  // over and destroy it.
  TakeOwnSession(handle, &session);
  return step == kTaskStepInvalid ? SQ_ERROR : static_cast<int>(session.status.load());
}

// No URL pattern is active.
bool UrlPatternsEmpty(sq_handle* handle) {
  // The read lock covers only this flag read.
  drel::ReadLockGuard guard(handle->lists.patterns_rwlock.get());
  return !handle->lists.patterns_active;
}

// The merged result into the caller's objects.
void UrlHandOver(sq_url_session& session, sq_categories* categories, sq_attributes* attributes, int* out_matched) {
  sq_handle* handle = session.handle;
  SQ_CategoriesCopy(handle, &session.categories, categories);
  *attributes = sq_attributes{};
  // Reputation and its source go over only when a step set one; otherwise the values reset just
  // above stay.
  if (session.reputationSet != 0) {
    attributes->reputation = session.reputation;
    attributes->reputationSource = 1;
    attributes->repFrom = std::move(session.reputationSource);
  }
  attributes->catBy = std::move(session.categorySource);
  // resultFlags and valueA come from the base entry alone, not from the merge.
  if (session.base != nullptr) {
    attributes->resultFlags = session.base->attributes.resultFlags;
    attributes->valueA = session.base->attributes.valueA;
  }
  attributes->rawRequest = std::move(session.query);
  attributes->rawRequestLength = session.queryLength;
  // The length is zeroed with the move, so the session no longer claims a query it does not hold.
  session.queryLength = 0;
  attributes->fields = std::move(session.responses.fields);
  // out_matched is optional; when given it receives 1 after a pattern match, else 0.
  if (out_matched != nullptr) *out_matched = static_cast<int>(session.patternMatched);
}

int RateUrl(sq_handle* handle, const char* text, std::uint32_t flags, const sq_url_rating_input* input,
            sq_categories* categories, sq_attributes* attributes, int* out_matched) {
  if (!sq_handle_rating_allowed(handle, kAreaUrlRating)) return SQ_ERROR;
  // Text, categories and attributes are all required, and categories must carry kCategoriesMagic;
  // any failure is SQ_ERROR before anything is allocated.
  if (text == nullptr || categories == nullptr || categories->magic != kCategoriesMagic ||
      !sq_attributes_valid(attributes)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Invalid parameter");
    return SQ_ERROR;
  }
  sq_url* parsed = nullptr;
  if (SQ_UrlCreate(handle, &parsed) != SQ_OK) return SQ_NOMEM;
  const int result =
      sq_url_parse(handle, text, input != nullptr ? input->host_header : nullptr, parsed, 0, 0);
  // A parse failure returns the parser's own status after freeing the URL object.
  if (result != SQ_OK) {
    SQ_UrlDestroy(handle, &parsed);
    return result;
  }
  auto session = drel::MakeNoThrow<sq_url_session>();
  if (!session) {
    SQ_UrlDestroy(handle, &parsed);
    return SQ_NOMEM;
  }
  const int filled = FillUrlSession(*session, handle, parsed, flags, input, attributes);
  // Freed whatever FillUrlSession returned: the base entry, when made, holds its own copy.
  SQ_UrlDestroy(handle, &parsed);
  if (filled != SQ_OK) return filled;
  const int status = UrlRunToEnd(*session);
  // Hand-over happens whatever the status, so the caller's objects are rewritten even when the run
  // ended in an error.
  UrlHandOver(*session, categories, attributes, out_matched);
  // The session is released from the unique_ptr and destroyed through DestroySession.
  DestroySession(session.release());
  return status;
}

}  // namespace

namespace sqsdk {

void SetUrlDns(sq_handle* handle, bool on) noexcept { handle->urlDns = on ? kSwitchOn : kSwitchOff; }

// Example: length 100 and times 2 give 204, rounded to 256; times 3 give 304, rounded to 384.
std::size_t UrlWorkSize(std::size_t length, std::size_t times) noexcept {
  const std::size_t size = times * length + 4;
  return (size + 127) / 128 * 128;
}

std::size_t UrlTextLength(const sq_url* url) noexcept {
  const std::size_t length = sq_url_format_length(url, kUrlFullText);
  // A URL that formats to 0 characters counts as 1, so its buffer is UrlWorkSize(1, 2) = 128 bytes
  // rather than sized from nothing.
  return length != 0 ? length : 1;
}

FlowTrace EnterUrlHandler(sq_url_session* session, const char* function) noexcept {
  const FlowTrace trace{session->handle, kAreaUrlRating, function};
  // The entry is traced only when function-level tracing is on for this area; the trace is
  // returned either way for TraceHandlerExit.
  if (TraceWanted(trace.handle, SQ_LOG_FUNCTION, kAreaUrlRating))
    TraceFunction(trace.handle, kAreaUrlRating, function, "ENTER", SQ_SOURCE_FILE, __LINE__, "args(%p)",
                  static_cast<void*>(session));
  return trace;
}

}  // namespace sqsdk

// Builds the handle's URL machine from both tables: 0 on success, 1 on failure. Read with the
// transition rows' layout, Categorize Base succeeding goes to row 3 (Do Embeddeds?) and failing to
// row 2 (Expired?), whose success goes to row 17 (Finish) and whose failure goes back to row 3.
int sq_rateurl_init(sq_handle* handle) noexcept {
  return sq_fsm_make(&handle->ratings.url, kUrlFlowStates, std::size(kUrlFlowStates), kUrlFlowTransitions,
                     std::size(kUrlFlowTransitions))
             ? 0
             : 1;
}

int sq_rateurl_cleanup(sq_handle* handle) noexcept {
  // Always returns 0.
  sq_fsm_destroy(&handle->ratings.url);
  return 0;
}

int _state_check_expired(sq_task* task) noexcept {
  sq_url_session* session = sq_url_session_of(task);
  const FlowTrace trace = EnterUrlHandler(session, __func__);
  // SUCCESS, leading to Finish, only when the database was flagged expired; FAIL goes on to Do
  // Embeddeds?.
  return TraceHandlerExit(trace, session->databaseExpired != 0 ? SQ_TASK_SUCCESS : SQ_TASK_FAIL);
}

int _state_pattern_match(sq_task* task) noexcept {
  sq_url_session* session = sq_url_session_of(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterUrlHandler(session, __func__);
  sq_handle* handle = session->handle;
  // Skipping yields FAIL, not EXCEPTION: the Pattern Match row sends both SUCCESS and FAIL to
  // Finish and only EXCEPTION to Error.
  if ((session->flags & kUrlSkipPatterns) != 0) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Skipping pattern matching");
    return TraceHandlerExit(trace, SQ_TASK_FAIL);
  }
  if (UrlPatternsEmpty(handle)) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "No patterns defined, skipping");
    return TraceHandlerExit(trace, SQ_TASK_FAIL);
  }
  const std::size_t length = UrlTextLength(session->base->url);
  // Twice the text length plus 4, rounded up to a multiple of 128.
  auto work = drel::MakeBytesNoThrow(UrlWorkSize(length, 2));
  if (!work) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to allocate buffer space");
    return TraceHandlerExit(trace, SQ_TASK_EXCEPTION);
  }
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Checking for pattern matches");
  int matched = 0;
  if (sq_patterns_test(handle, session->base->url, &session->categories, &matched,
                       reinterpret_cast<char*>(work.get()), length) != 0) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Error during pattern testing");
    return TraceHandlerExit(trace, SQ_TASK_EXCEPTION);
  }
  // patternMatched is set only here; it stays 0 on every other path.
  if (matched != 0) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Pattern match found");
    session->patternMatched = 1;
    return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
  }
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "No pattern matches");
  return TraceHandlerExit(trace, SQ_TASK_FAIL);
}

int _state_failure(sq_task* task) noexcept {
  sq_url_session* session = sq_url_session_of(task);
  // With no session to mark, SUCCESS still lets the machine move on.
  if (session == nullptr) return SQ_TASK_SUCCESS;
  const FlowTrace trace = EnterUrlHandler(session, __func__);
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Error during rating process, aborting.");
  std::uint32_t ok = SQ_OK;
  // Status becomes SQ_ERROR only while it is still SQ_OK, so an earlier specific code such as
  // SQ_NOMEM survives; SUCCESS then makes the Error row lead on to Finish.
  session->status.compare_exchange_strong(ok, SQ_ERROR);
  return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
}

int _state_finish(sq_task* task) noexcept {
  sq_url_session* session = sq_url_session_of(task);
  if (session == nullptr) return SQ_TASK_SUCCESS;
  const FlowTrace trace = EnterUrlHandler(session, __func__);
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "URL rating process finished.");
  // Finish's row leads to the End row, whose state 0 has no handler.
  return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
}

extern "C" int SQ_RateUrl(sq_handle* handle, const char* url, uint32_t flags, const sq_url_rating_input* input,
                          sq_categories* categories, sq_attributes* attributes, int* out_pattern_matched) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  // url is printed with %s, so a null one is shown as NULL.
  SQ_TRACE_ENTER(handle, kAreaUrlRating, "args(%s, 0x%x, %p, %p, %p)", url != nullptr ? url : "NULL", flags,
                 static_cast<const void*>(input), static_cast<void*>(categories), static_cast<void*>(attributes));
  // The rating's status passes through TraceExit back to the caller.
  return TraceExit(handle, kAreaUrlRating, __func__, RateUrl(handle, url, flags, input, categories, attributes, out_pattern_matched));
}
