// Rating an address as a source of mail spam: a session for the address, run to its end.
#include <memory>

#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/rating/sq_rateipspam.h"

using namespace sqsdk;

namespace {

// The IP-spam session's destroy hook, which deletes the object as an sq_ipspam_session.
void DestroyIpSpamSession(sq_session* session) {
  std::unique_ptr<sq_ipspam_session> owned(static_cast<sq_ipspam_session*>(session));
}

// Each check returns SQ_ERROR. Unlike the connection output, attributes must be valid here because
// the session takes its query fields from them.
int RateIpSpam(sq_handle* handle, const Drel_Addr* address, std::uint32_t flags, sq_attributes* attributes) {
  if (!sq_handle_rating_allowed(handle, kAreaIpSpamRating)) return SQ_ERROR;
  if (address == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaIpSpamRating, "Invalid address parameter");
    return SQ_ERROR;
  }
  if (!sq_attributes_valid(attributes)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaIpSpamRating, "Invalid attributes parameter");
    return SQ_ERROR;
  }
  sq_ipspam_session* session = nullptr;
  const int created = _ipspam_session_create(handle, address, flags, attributes, &session);
  // Returns the creation result, such as SQ_NOMEM, without running the flow; otherwise returns
  // LookupRun's result.
  return created == SQ_OK ? LookupRun(IpSpamFlow(), session, attributes) : created;
}

}  // namespace

// address is dereferenced without a check, so callers must pass a non-null address, as RateIpSpam
// ensures.
int _ipspam_session_create(sq_handle* handle, const Drel_Addr* address, std::uint32_t flags, sq_attributes* attributes,
                           sq_ipspam_session** out_session) noexcept {
  auto session = drel::MakeNoThrow<sq_ipspam_session>();
  if (!session) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaIpSpamRating, "Unable to allocate memory for object");
    return SQ_NOMEM;
  }
  session->address = *address;
  // Passes the flags, query group 12, the attributes and the destroy hook to LookupSessionStart.
  LookupSessionStart(*session, handle, flags, kIpSpamQueryGroup, attributes, DestroyIpSpamSession);
  *out_session = session.release();
  return SQ_OK;
}

extern "C" int SQ_RateIPSpam(sq_handle* handle, const Drel_Addr* address, uint32_t flags,
                             sq_attributes* attributes) noexcept {
  // A handle that is not live returns SQ_ERROR before anything is traced.
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaIpSpamRating, "args(%p, 0x%x, %p)", static_cast<const void*>(address), flags,
                 static_cast<void*>(attributes));
  // TraceExit traces the rating's result and returns it unchanged.
  return TraceExit(handle, kAreaIpSpamRating, __func__, RateIpSpam(handle, address, flags, attributes));
}
