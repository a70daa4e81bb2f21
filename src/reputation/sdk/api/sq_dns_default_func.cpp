/*
 * The default DNS callback of a handle. A forward lookup resolves a host into the caller's address
 * array through the resolver; a reverse lookup writes the name of an IPv4 or IPv6 address into the
 * caller's buffer. sq_dns_set_default_func installs the callback with the handle itself as
 * context. Each call therefore gets the handle back and checks that it is still live before
 * tracing. Resolver results become SQ_OK, SQ_NOT_FOUND or SQ_ERROR.
 */
#include "reputation/sdk/net/drel_resolve.h"
#include "reputation/sdk/api/sq_dns.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// The resolver family of a forward family code, or -1.
int ResolverFamily(int32_t family) {
  // Any code other than these three gives -1, which the forward path rejects before resolving
  // anything.
  switch (family) {
    case SQ_DNS_FAMILY_IPV6:
      return DREL_AF_INET6;
    case SQ_DNS_FAMILY_IPV4:
      return DREL_AF_INET;
    case SQ_DNS_FAMILY_ANY:
      return DREL_AF_UNSPEC;
    default:
      return -1;
  }
}

// The status of a resolver result: found, nothing found, failure.
int StatusOf(int resolved) {
  // Every other resolver result, whatever its cause, becomes SQ_ERROR.
  switch (resolved) {
    case DREL_RESOLVE_FOUND:
      return SQ_OK;
    case DREL_RESOLVE_NO_ADDRESS:
      return SQ_NOT_FOUND;
    default:
      return SQ_ERROR;
  }
}

}  // namespace

extern "C" {

void sq_dns_set_default_func(sq_handle* handle) noexcept {
  if (!IsLiveHandle(handle)) return;
  SQ_TRACE_ENTER(handle, kAreaDns, "args(%p)", static_cast<void*>(handle));
  handle->dns.Install(sq_default_dns_func, handle);
  SQ_TRACE_EXIT(handle, kAreaDns, "Returning");
}

int sq_default_dns_func(const char* target, int32_t family, int32_t direction, char* name, int32_t name_size,
                        Drel_Addr* addresses, int32_t capacity, uint32_t* count, void* context) noexcept {
  auto* handle = static_cast<sq_handle*>(context);
  // The context is the handle given at install time, so a destroyed handle is refused here rather
  // than traced through.
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  // The name buffer is an output: its address is traced, never its contents.
  SQ_TRACE_ENTER(handle, kAreaDns, "args(%s, %d, %d, %p, %d, %p, %d, %p, %p)", target != nullptr ? target : "NULL",
                 family, direction, static_cast<void*>(name), name_size, static_cast<void*>(addresses), capacity,
                 static_cast<void*>(count), context);
  if (target == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDns, "Invalid target parameter");
    return SQ_ERROR;
  }
  // Any direction value other than forward takes the reverse path below.
  if (direction == SQ_DNS_FORWARD) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDns, "Forward DNS requested");
    const int resolverFamily = ResolverFamily(family);
    if (resolverFamily < 0) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDns, "Invalid IP family");
      return SQ_ERROR;
    }
    if (addresses == nullptr) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDns, "Invalid IP address destination");
      return SQ_ERROR;
    }
    if (count == nullptr) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDns, "Invalid IP address count destination");
      return SQ_ERROR;
    }
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDns, "Resolving forward DNS");
    int32_t error = 0;
    // A negative capacity is passed as 0. The resolver's error code is collected but not reported;
    // only its result is mapped.
    return StatusOf(Drel_ResolveHost(target, addresses, resolverFamily, count,
                                     capacity > 0 ? static_cast<uint32_t>(capacity) : 0, &error));
  }

  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDns, "Reverse DNS requested");
  if (name == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDns, "Invalid Domain address destination");
    return SQ_ERROR;
  }
  // A negative name size becomes 0.
  const size_t size = name_size > 0 ? static_cast<size_t>(name_size) : 0;
  if (family == SQ_DNS_FAMILY_IPV4) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDns, "Resolving reverse IPv4 DNS");
    return StatusOf(Drel_ResolveReverseIPv4(target, name, size));
  }
  // Every family other than IPv4, SQ_DNS_FAMILY_ANY and unknown codes included, resolves as IPv6
  // here.
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDns, "Resolving reverse IPv6 DNS");
  return StatusOf(Drel_ResolveReverseIPv6(target, name, size));
}

}  // extern "C"
