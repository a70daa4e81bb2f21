/*
 * Runs asynchronous DNS queries for a handle. Create fills a query record. Lookup records the
 * result space, registers one lookup in flight with the handle and starts a detached thread
 * running dns_lookup_funct. That thread calls the handle's DNS function according to the query's
 * kind, stores the status and count, invokes the callback, and finally ends the in-flight lookup.
 * Every successful BeginLookup is paired with one EndLookup: at the end of the thread, or at once
 * when the thread cannot start. The two getters share GetResultField, and destroy wipes the record
 * and marks it dead before freeing it.
 */
#include "reputation/sdk/api/sq_dns.h"

#include <memory>

#include "reputation/sdk/threads/drel_thread_start.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// Stack size in kilobytes for each lookup thread, passed to StartThread.
constexpr std::uint32_t kLookupStackKb = 116;

bool IsLiveQuery(const sq_dns_query* query) { return query != nullptr && query->magic == SQ_DNS_QUERY_MAGIC; }

// The function pointer is converted to void* only so that it can be traced with %p.
void* AsPointer(sq_dns_callback callback) { return reinterpret_cast<void*>(callback); }

// Runs the query's lookup through the handle's DNS function and stores its status.
void RunLookup(const sq_handle* handle, sq_dns_query& query) {
  // With no DNS function the status becomes SQ_ERROR and count is left untouched.
  const sq_dns_function lookup = handle->dns.function();
  if (lookup == nullptr) {
    query.status = SQ_ERROR;
    return;
  }
  void* const context = handle->dns.context();
  switch (query.kind) {
    case SQ_DNS_KIND_REVERSE:
      // DREL_AF_INET selects the IPv4 code and any other family selects IPv6. The name is written
      // into name_space within space_size bytes. The function gets no count pointer, so count is
      // set to 1 here on success.
      query.status = lookup(query.source, query.family == DREL_AF_INET ? SQ_DNS_FAMILY_IPV4 : SQ_DNS_FAMILY_IPV6,
                            SQ_DNS_REVERSE, query.name_space, query.space_size, nullptr, 0, nullptr, context);
      if (query.status == SQ_OK) query.count = 1;
      break;
    case SQ_DNS_KIND_IPV4:
      // A forward lookup fills at most space_size address records and sets count through the
      // pointer.
      query.status = lookup(query.source, SQ_DNS_FAMILY_IPV4, SQ_DNS_FORWARD, nullptr, 0, query.address_space,
                            query.space_size, &query.count, context);
      break;
    case SQ_DNS_KIND_IPV6:
      query.status = lookup(query.source, SQ_DNS_FAMILY_IPV6, SQ_DNS_FORWARD, nullptr, 0, query.address_space,
                            query.space_size, &query.count, context);
      break;
    case SQ_DNS_KIND_ANY:
      query.status = lookup(query.source, SQ_DNS_FAMILY_ANY, SQ_DNS_FORWARD, nullptr, 0, query.address_space,
                            query.space_size, &query.count, context);
      break;
    default:  // nothing to look up: the status stays "not found"
      break;
  }
}

const char* ProgressText(int32_t kind) {
  switch (kind) {
    case SQ_DNS_KIND_REVERSE:
      return "Performing reverse DNS";
    case SQ_DNS_KIND_IPV4:
      return "Performing forward DNS for IPv4";
    case SQ_DNS_KIND_IPV6:
      return "Performing forward DNS for IPv6";
    case SQ_DNS_KIND_ANY:
      return "Performing forward DNS for any IP version";
    default:
      return nullptr;
  }
}

// The lookup's thread. The handle counts it in flight until its last step, so the handle stays
// whole meanwhile; the query is not touched after the callback, which may destroy it.
unsigned int dns_lookup_funct(void* argument) {
  auto* query = static_cast<sq_dns_query*>(argument);
  // The handle is taken from the query first, because the callback may destroy the query while
  // EndLookup still needs the handle.
  sq_handle* const handle = query->handle;
  SQ_TRACE_ENTER(handle, kAreaDns, "args(%p)", argument);
  if (!IsLiveQuery(query)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDns, "Invalid DNSQuery argument");
  } else {
    if (const char* progress = ProgressText(query->kind)) SQ_TRACE(handle, SQ_LOG_INFO, kAreaDns, "%s", progress);
    RunLookup(handle, *query);
    // The callback runs only while the handle is still live. Otherwise the result is stored but no
    // callback comes.
    if (IsLiveHandle(handle)) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaDns, "Performing callback");
      if (query->callback != nullptr) query->callback(query);
    }
  }
  SQ_TRACE_EXIT(handle, kAreaDns, "Finished");
  // The last step. Once the in-flight lookup ends the handle may be torn down, so nothing touches
  // it afterward.
  handle->dns.EndLookup();
  return 0;
}

// The two result getters: copies one field of a live query, traced under the getter's name.
template <class T>
int GetResultField(sq_handle* handle, sq_dns_query* query, T* out, T sq_dns_query::*field, const char* function,
                   const char* invalidOut) {
  // A handle that is not live returns SQ_ERROR before any trace.
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  if (TraceWanted(handle, SQ_LOG_FUNCTION, kAreaDns))
    TraceFunction(handle, kAreaDns, function, "ENTER", SQ_SOURCE_FILE, __LINE__, "args(%p, %p, %p)",
                  static_cast<void*>(handle), static_cast<void*>(query), static_cast<void*>(out));
  int result = SQ_ERROR;
  const char* error = nullptr;
  if (!IsLiveQuery(query)) {
    error = "Invalid query parameter";
  } else if (out == nullptr) {
    error = invalidOut;
  } else {
    *out = query->*field;
    result = SQ_OK;
  }
  if (error != nullptr && TraceWanted(handle, SQ_LOG_ERROR, kAreaDns))
    TraceRecord(handle, SQ_LOG_ERROR, kAreaDns, function, SQ_SOURCE_FILE, __LINE__, "%s", error);
  if (TraceWanted(handle, SQ_LOG_FUNCTION, kAreaDns))
    TraceFunction(handle, kAreaDns, function, "EXIT", SQ_SOURCE_FILE, __LINE__, "Returning %d", result);
  return result;
}

}  // namespace

extern "C" {

int sq_dns_query_create(sq_handle* handle, sq_dns_query** out_query, const char* source, int32_t family, int32_t kind,
                        sq_dns_callback callback, void* user_data) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaDns, "args(%p, %p, %s, %d, %d, %p, %p)", static_cast<void*>(handle),
                 static_cast<void*>(out_query), source != nullptr ? source : "NULL", family, kind, AsPointer(callback),
                 user_data);
  int result = SQ_ERROR;
  // The out pointer is nulled first, so every failure leaves it null.
  if (out_query != nullptr) *out_query = nullptr;
  if (out_query == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDns, "Invalid query parameter");
  } else if (source == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDns, "Invalid source_str parameter");
  } else if (callback == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDns, "Invalid callback parameter");
  } else if (auto query = drel::MakeNoThrow<sq_dns_query>(); !query) {
    result = SQ_NOMEM;
  } else {
    *query = sq_dns_query{handle, source, callback, user_data, kind, family, nullptr, 0, nullptr, 0, SQ_NOT_FOUND,
                          SQ_DNS_QUERY_MAGIC};
    *out_query = query.release();
    result = SQ_OK;
  }
  SQ_TRACE_EXIT(handle, kAreaDns, "Returning %d", result);
  return result;
}

int sq_dns_query_lookup(sq_handle* handle, sq_dns_query* query, void* space, int32_t space_size) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaDns, "args(%p, %p)", static_cast<void*>(handle), static_cast<void*>(query));
  int result = SQ_ERROR;
  // The query must belong to this handle, because the thread uses query->handle for the DNS
  // function and for the in-flight count.
  if (!IsLiveQuery(query) || query->handle != handle) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDns, "Invalid query parameter");
  } else if (space == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDns, "Invalid result space parameter");
  } else {
    // Only the space matching the kind is set; the other stays null.
    query->space_size = space_size;
    if (query->kind == SQ_DNS_KIND_REVERSE)
      query->name_space = static_cast<char*>(space);
    else
      query->address_space = static_cast<Drel_Addr*>(space);
    // A lookup that cannot start reports it here; no callback will come for it.
    if (handle->dns.BeginLookup()) {
      // A non-zero return from StartThread means the thread started. If it did not, EndLookup
      // undoes BeginLookup so that the handle's in-flight count stays balanced.
      if (drel::StartThread(nullptr, DREL_THREAD_DETACHED, kLookupStackKb, dns_lookup_funct, query) != 0)
        result = SQ_PENDING;
      else
        handle->dns.EndLookup();
    }
  }
  SQ_TRACE_EXIT(handle, kAreaDns, "Returning %d", result);
  return result;
}

int sq_dns_query_get_result_count(sq_handle* handle, sq_dns_query* query, uint32_t* out_count) noexcept {
  return GetResultField(handle, query, out_count, &sq_dns_query::count, __func__, "Invalid result_count parameter");
}

// Before the lookup finishes the status reads SQ_NOT_FOUND, the same as a completed lookup that
// found nothing.
int sq_dns_query_get_result(sq_handle* handle, sq_dns_query* query, int32_t* out_status) noexcept {
  return GetResultField(handle, query, out_status, &sq_dns_query::status, __func__, "Invalid result parameter");
}

void sq_dns_query_destroy(sq_handle* handle, sq_dns_query** query) noexcept {
  if (!IsLiveHandle(handle)) return;
  SQ_TRACE_ENTER(handle, kAreaDns, "args(%p, %p)", static_cast<void*>(handle), static_cast<void*>(query));
  // The query is not checked against the handle here.
  if (query == nullptr || !IsLiveQuery(*query)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDns, "Invalid query parameter");
  } else {
    // owned frees the record when the function returns. Before that the record is wiped and given
    // the dead magic.
    std::unique_ptr<sq_dns_query> owned(*query);
    *query = nullptr;
    *owned = sq_dns_query{};
    owned->status = SQ_NOT_FOUND;
    owned->magic = SQ_DNS_QUERY_DEAD_MAGIC;
  }
  SQ_TRACE_EXIT(handle, kAreaDns, "Returning");
}

}  // extern "C"
