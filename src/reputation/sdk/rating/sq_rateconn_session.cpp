// The connection rating's session: creation, cache keys and the output of its results.
#include <cstring>
#include <memory>

#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/base/drel_time_units.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/rating/sq_rateconn.h"
#include "reputation/sdk/api/sq_statistics.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// In _conn_session_create, a port 2 of 25 starts address 1's reputation at 20 instead of 0.
constexpr std::uint16_t kMailPort = 25;
constexpr std::int32_t kMailReputation = 20;

// The session's destroy hook. Deleting through a unique_ptr of the connection type destroys the
// object as an sq_conn_session, so its own members go with it.
void Destroy(sq_session* session) {
  std::unique_ptr<sq_conn_session> owned(static_cast<sq_conn_session*>(session));
}

// The cache key of an address: the MD5 of "<prefix><address text>:<port>".
void FormKey(const char* prefix, const Drel_Addr& address, std::uint16_t port, char (&text)[kCacheKeyTextSize],
             unsigned char (&key)[16]) {
  char addressText[kCacheKeyTextSize] = {};
  if (address.family == DREL_AF_INET) {
    std::uint32_t v4 = 0;
    std::memcpy(&v4, address.u.v4.address, sizeof v4);
    Drel_IPv4ToString(v4, addressText, sizeof addressText);
  } else {
    Drel_IPToString(DREL_AF_INET6, address.u.v6.address, addressText, sizeof addressText);
  }
  Drel_SNPrintf(text, sizeof text, "%s%s:%u", prefix, addressText, static_cast<unsigned>(port));
  Drel_Md5String(text, key, sizeof key);
}

// Copies only the first two characters and always terminates at index 2, whatever the source holds
// there.
void CopyCode(char (&to)[kCodeSize], const char (&from)[kCodeSize]) {
  to[0] = from[0];
  to[1] = from[1];
  to[2] = '\0';
}

void CountLookup(sq_conn_session& session) {
  Drel_TimeVal now{};
  Drel_GetTimeOfDay(&now, nullptr);
  // The time since the session started, converted from microseconds to seconds.
  const double seconds = static_cast<double>(Drel_TimeDiffMicros(now, session.start)) / drel::kMicrosPerSecond;
  std::uint32_t increments[kHitCounters] = {};
  sq_handle* handle = session.handle;
  // Exactly one counter and one timing is added. Unrated applies when either address has no
  // origin. Cached applies only when both addresses are SQ_FOUNDBY_SQCACHE, which includes stale
  // hits the callback converted. Anything else is fetched, such as one address cached and one from
  // the cloud.
  if (session.origin1 == SQ_FOUNDBY_NONE || session.origin2 == SQ_FOUNDBY_NONE) {
    increments[6] = 1;
    sq_statistics_add_lookup_time_unrated(handle, seconds);
  } else if (session.origin1 == SQ_FOUNDBY_SQCACHE && session.origin2 == SQ_FOUNDBY_SQCACHE) {
    increments[3] = 1;
    sq_statistics_add_lookup_time_cached(handle, seconds);
  } else {
    increments[4] = 1;
    sq_statistics_add_lookup_time_fetched(handle, seconds);
  }
  sq_statistics_increment_hit_stats(handle, increments);
}

}  // namespace

int _conn_session_create(sq_handle* handle, sq_conn_session** out_session, const Drel_Addr* address1,
                         std::uint16_t port1, const Drel_Addr* address2, std::uint16_t port2, std::uint8_t protocol,
                         sq_rate_callback callback, void* user_data, std::uint32_t flags, int direction) noexcept {
  // address1 and address2 are dereferenced without a check, so callers must pass both.
  if (out_session == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaConnectionRating, "Invalid _session parameter");
    return SQ_ERROR;
  }
  auto session = drel::MakeNoThrow<sq_conn_session>();
  if (!session) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaConnectionRating, "Unable to allocate memory for object");
    return SQ_NOMEM;
  }
  // The magic marks the session as live; SessionOf and _conn_session_output reject a session
  // without it.
  session->sessionMagic = kSessionMagic;
  session->handle = handle;
  session->flags = flags;
  session->callback = callback;
  session->userData = user_data;
  session->groupTag = kConnQueryGroup;
  session->destroy = Destroy;
  session->address1 = *address1;
  session->port1 = port1;
  session->address2 = *address2;
  session->port2 = port2;
  session->protocol = protocol;
  session->direction = direction;
  session->results.reputation1 = port2 == kMailPort ? kMailReputation : 0;
  session->results.reputation2 = 0;
  // Both keys are formed with port 2. The source key's text pairs address 1 with port 2, for
  // example "C:S:<address 1>:25".
  FormKey("C:S:", *address1, port2, session->keyText1, session->key1);
  FormKey("C:D:", *address2, port2, session->keyText2, session->key2);
  *out_session = session.release();
  return SQ_OK;
}

int _conn_session_output(sq_conn_session* session, sq_attributes* attributes) noexcept {
  // A null session or one without the magic returns SQ_ERROR without tracing, since there is no
  // handle to trace through.
  if (session == nullptr || session->sessionMagic != kSessionMagic) return SQ_ERROR;
  sq_handle* handle = session->handle;
  if (attributes != nullptr && !sq_attributes_valid(attributes)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaConnectionRating, "Invalid attributes parameter");
    return SQ_ERROR;
  }
  // A non-OK status (SQ_THROTTLED, SQ_ERROR or a network result) is returned as it is, and the
  // attributes are left untouched.
  const std::uint32_t status = session->status.load();
  if (status != SQ_OK) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Session's status is not SQ_OK");
    // Nothing is known with lookups off, yet the lookup counts as unrated.
    if (session->lookupsOff) CountLookup(*session);
    return static_cast<int>(status);
  }
  // The lookup is counted even when no attributes are given.
  CountLookup(*session);
  if (attributes == nullptr) return SQ_OK;
  const sq_attributes& results = session->results;
  attributes->reputation1 = results.reputation1;
  attributes->timeToLive = results.timeToLive;
  CopyCode(attributes->code1, results.code1);
  attributes->reputation2 = results.reputation2;
  attributes->timeToLive2 = results.timeToLive2;
  CopyCode(attributes->code2, results.code2);
  // The raw request and the response fields are moved out and queryLength is reset to 0. A second
  // output on the same session therefore hands back neither of them.
  attributes->rawRequest = std::move(session->query);
  attributes->rawRequestLength = session->queryLength;
  session->queryLength = 0;
  attributes->fields = std::move(session->results.fields);
  return SQ_OK;
}
