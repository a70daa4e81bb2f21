// The base URL's addresses in a URL rating: resolved when the caller gave none (so that the
// cloud query carries them), and used to rate the base URL by its address when its name is
// unknown.
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/rating/sq_rateurl.h"
#include "reputation/sdk/url/sq_url_record.h"

using namespace sqsdk;

namespace {

// Gives the base URL addresses when the caller supplied none, so the cloud query can carry them,
// and can rate the base URL by its address when its name is unrated. _state_check_dns gates the
// lookup, and _state_dns_lookup starts an asynchronous query that writes straight into the
// session's address buffer. _dns_callback then sets the address count and requeues the session for
// _state_dns_response. _state_check_rewrite saves the original domain, and the IPv4 and IPv6
// states replace it with the first address of their family. _state_restore_domain puts the
// original back, so a save must come before any rewrite.
constexpr std::size_t kUrlAddressTextSize = 64;
// _find_ip returns these codes, and _rewrite_ip reuses kUrlIpFound for success and kUrlIpFailure
// for failure.
constexpr int kUrlIpFound = 1;
constexpr int kUrlIpNone = 2;
constexpr int kUrlIpFailure = 3;

int UrlRewriteState(sq_task* task, int family, const char* function, const char* rewriting, const char* none) {
  sq_url_session* session = sq_url_session_of(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterUrlHandler(session, function);
  Drel_Addr address{};
  const int found = _find_ip(session, family, &address);
  // Having no address of this family is an ordinary skip, while a failure to reach the buffer is
  // an exception.
  if (found == kUrlIpNone) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "%s", none);
    return TraceHandlerExit(trace, SQ_TASK_FAIL);
  }
  if (found != kUrlIpFound) return TraceHandlerExit(trace, SQ_TASK_EXCEPTION);
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "%s", rewriting);
  // The base domain is rewritten to the address text, and a failed rewrite ends the task with an
  // exception.
  return TraceHandlerExit(trace, _rewrite_ip(session, family, &address) == 1 ? SQ_TASK_SUCCESS : SQ_TASK_EXCEPTION);
}

}  // namespace

int _state_check_dns(sq_task* task) noexcept {
  sq_url_session* session = sq_url_session_of(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterUrlHandler(session, __func__);
  const sq_url_session_entry& base = *session->base;
  const char* skipped = nullptr;
  // The first reason that applies is traced; SQ_TASK_SUCCESS means the lookup goes ahead.
  if ((session->flags & kUrlSkipDns) != 0)
    skipped = "DNS skip flag set";
  else if (session->handle->urlDns != kSwitchOn)
    skipped = "DNS is disabled";
  else if (session->addressCount > 0)
    skipped = "IPs already provided, skipping DNS";
  else if (base.origin != SQ_FOUNDBY_NONE && (base.attributes.resultFlags & kUrlResultQuerySq) == 0)
    skipped = "Base URL rated with no QUERY_SQ flag";
  else if ((base.url->flags & SQ_URL_IP_HOST) != 0)
    skipped = "URL is an IP, skipping DNS";
  if (skipped != nullptr) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "%s", skipped);
    return TraceHandlerExit(trace, SQ_TASK_FAIL);
  }
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Do DNS lookup");
  return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
}

int _state_dns_lookup(sq_task* task) noexcept {
  sq_url_session* session = sq_url_session_of(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterUrlHandler(session, __func__);
  sq_handle* handle = session->handle;
  Drel_Addr* addresses = nullptr;
  if (_url_session_get_ip_buffer(session, &addresses) != 0) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Failed to get IP buffer from session object");
    return TraceHandlerExit(trace, SQ_TASK_EXCEPTION);
  }
  sq_dns_query* query = nullptr;
  // The query carries the session as its user data, and _dns_callback reads the session back from
  // it.
  if (sq_dns_query_create(handle, &query, session->base->url->Domain(), SQ_DNS_FAMILY_IPV6, SQ_DNS_KIND_ANY,
                          _dns_callback, session) != SQ_OK) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Error creating DNS query");
    return TraceHandlerExit(trace, SQ_TASK_EXCEPTION);
  }
  // The resume mark is set before the lookup, because the callback may run before
  // sq_dns_query_lookup returns.
  sq_task_set_resume(task);
  // Results go straight into the session's buffer, capped at kUrlSessionAddresses entries.
  if (sq_dns_query_lookup(handle, query, addresses, static_cast<std::int32_t>(kUrlSessionAddresses)) == SQ_PENDING) {
    SQ_FLOW_TRACE(trace, SQ_LOG_WARNING + 2, "Domain to IP lookup sent to DNS");
    return TraceHandlerExit(trace, SQ_TASK_BLOCKED);
  }
  // No callback comes: the mark goes, and so does the query.
  task->resume = false;
  // Any answer other than pending is treated as a failure, so the query is freed here and no
  // callback is expected.
  sq_dns_query_destroy(handle, &query);
  SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Error sending DNS query to lookup");
  return TraceHandlerExit(trace, SQ_TASK_EXCEPTION);
}

void _dns_callback(sq_dns_query* query) {
  // Queries without the expected magic are ignored and the session is not requeued.
  if (query == nullptr || query->magic != SQ_DNS_QUERY_MAGIC) return;
  sq_url_session* session = sq_url_session_of(query->user_data);
  if (session == nullptr) return;
  sq_handle* handle = session->handle;
  SQ_TRACE_ENTER(handle, kAreaUrlRating, "args(%p)", static_cast<void*>(query));
  std::int32_t status = SQ_ERROR;
  // If the result cannot be read, status stays SQ_ERROR.
  sq_dns_query_get_result(handle, query, &status);
  if (status == SQ_ERROR) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Error from DNS");
  } else if (status == SQ_NOT_FOUND) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "No results from DNS");
  } else {
    std::uint32_t* count = nullptr;
    std::uint32_t found = 0;
    // The count is capped at the buffer's size, and it is left unchanged if either call fails.
    if (_url_session_ip_count(session, &count) == 0 && sq_dns_query_get_result_count(handle, query, &found) == SQ_OK)
      *count = std::min<std::uint32_t>(found, kUrlSessionAddresses);
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Updating DNS result count");
  }
  // The query is freed on every path past the magic check, including the error paths.
  sq_dns_query_destroy(handle, &query);
  SQ_TRACE_EXIT(handle, kAreaUrlRating, "Returning %d", static_cast<int>(status));
  // The task may run on at once; the session is not touched after this.
  sq_taskqueue_push(handle->ratings.queue, session);
}

int _state_dns_response(sq_task* task) noexcept {
  sq_url_session* session = sq_url_session_of(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterUrlHandler(session, __func__);
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "DNS returned response to rating queue");
  return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
}

int _state_check_rewrite(sq_task* task) noexcept {
  sq_url_session* session = sq_url_session_of(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterUrlHandler(session, __func__);
  const char* skipped = nullptr;
  // A rewrite needs addresses, the rewrite flag and a base that is still unrated.
  if (session->addressCount == 0)
    skipped = "No IPs to rewrite";
  else if ((session->flags & kUrlRewriteWithAddresses) == 0)
    skipped = "Skipping IP rewrite";
  else if (session->base->origin != SQ_FOUNDBY_NONE)
    skipped = "Base URL already rated, skipping rewrite";
  if (skipped != nullptr) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "%s", skipped);
    return TraceHandlerExit(trace, SQ_TASK_FAIL);
  }
  // The original domain must be saved before any rewrite, because _state_restore_domain puts it
  // back from this copy.
  if (_url_session_save_original_domain(session) != 0) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Failed to save original base domain");
    return TraceHandlerExit(trace, SQ_TASK_EXCEPTION);
  }
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Attempting to rate base URL with IPs");
  return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
}

int _state_rewrite_ipv4(sq_task* task) noexcept {
  return UrlRewriteState(task, DREL_AF_INET, __func__, "Rewriting base URL with IPv4 result", "No IPv4 IPs found");
}

int _state_rewrite_ipv6(sq_task* task) noexcept {
  return UrlRewriteState(task, DREL_AF_INET6, __func__, "Rewriting base URL with IPv6 result", "No IPv6 IPs found");
}

int _state_restore_domain(sq_task* task) noexcept {
  sq_url_session* session = sq_url_session_of(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterUrlHandler(session, __func__);
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Restoring original domain");
  return TraceHandlerExit(trace,
                          _url_session_restore_original_domain(session) == 0 ? SQ_TASK_SUCCESS : SQ_TASK_FAIL);
}

int _find_ip(sq_url_session* session, int family, Drel_Addr* out) noexcept {
  sq_handle* handle = session->handle;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Getting first DNS IP result");
  Drel_Addr* addresses = nullptr;
  if (_url_session_get_ip_buffer(session, &addresses) != 0) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Failed to get DNS IP results");
    return kUrlIpFailure;
  }
  // Clamped so that a count larger than the buffer is never read past its end.
  const std::uint32_t count = std::min<std::uint32_t>(session->addressCount, kUrlSessionAddresses);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Takes the first address of the requested family in buffer order, so the order the DNS
    // returned decides which address is used.
    if (static_cast<std::int16_t>(addresses[i].family) == family) {
      *out = addresses[i];
      return kUrlIpFound;
    }
  }
  return kUrlIpNone;
}

int _rewrite_ip(sq_url_session* session, int family, const Drel_Addr* address) noexcept {
  sq_handle* handle = session->handle;
  char text[kUrlAddressTextSize] = {};
  // Selects the IPv4 or IPv6 bytes to match the family, which must also be the family passed to
  // Drel_IPToString.
  const void* bytes = family == DREL_AF_INET ? static_cast<const void*>(address->u.v4.address)
                                             : static_cast<const void*>(address->u.v6.address);
  if (Drel_IPToString(family, bytes, text, sizeof text) != 1) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Failed to convert IP to string");
    return kUrlIpFailure;
  }
  if (_url_session_modify_base_domain(session, text) != 0) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "Failed to modify base URL");
    return kUrlIpFailure;
  }
  return kUrlIpFound;
}
