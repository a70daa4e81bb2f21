// The answer to a connection query: read on the network manager's thread, kept in the
// session and the result cache, then the task goes back to the handle's worker.
#include <cstring>

#include "reputation/sdk/packet/rpl_packet_owner.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/rating/sq_rateconn.h"
#include "reputation/sdk/rating/sq_sqcache.h"
#include "reputation/sdk/rating/sq_throttle.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

constexpr std::int32_t kAddress1Field = 10;
constexpr std::int32_t kAddress2Field = 11;
constexpr std::int32_t kCodeField = 4;
constexpr std::int32_t kNoTag = -1;

// One address's part of the results.
struct AddressResult {
  std::int32_t& reputation;
  std::uint32_t& timeToLive;
  char (&code)[kCodeSize];
  std::uint32_t& origin;
};

AddressResult Address1(sq_conn_session& s) {
  return {s.results.reputation1, s.results.timeToLive, s.results.code1, s.origin1};
}
AddressResult Address2(sq_conn_session& s) {
  return {s.results.reputation2, s.results.timeToLive2, s.results.code2, s.origin2};
}

// Reads the answer's fields into the session; stops at a field it cannot read.
void ReadRatingAnswer(sq_conn_session& session, RPL_Packet* response) {
  sq_handle* handle = session.handle;
  int last = 2;  // a code before any address belongs to address 2
  std::int32_t group = kNoTag;
  std::int32_t tag = kNoTag;
  std::int32_t length = 0;
  while (RPL_PacketNextField(response, &group, &tag, &length) == 1) {
    if (tag == kNoTag) continue;  // a group's start or end
    if (tag == kAddress1Field || tag == kAddress2Field) {
      std::uint16_t reputation = 0;
      std::uint16_t timeToLive = 0;
      if (RPL_PacketReadU16Pair(response, &reputation, &timeToLive) != 1) break;
      last = tag == kAddress1Field ? 1 : 2;
      const AddressResult address = last == 1 ? Address1(session) : Address2(session);
      address.reputation = static_cast<std::int16_t>(reputation);
      address.timeToLive = timeToLive;
      address.origin = SQ_FOUNDBY_CLOUD;
    } else if (tag == kCodeField) {
      char code[2];
      if (RPL_PacketReadData(response, code, sizeof code) != 1) break;
      const AddressResult address = last == 1 ? Address1(session) : Address2(session);
      address.code[0] = code[0];
      address.code[1] = code[1];
      address.code[2] = '\0';
      address.origin = SQ_FOUNDBY_CLOUD;
    } else {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating,
               "Parsing extra field %d (length %d) as custom response field", tag, length);
      if (sq_attributes_add_sq_query_field(handle, &session.results, static_cast<std::uint32_t>(tag),
                                           RPL_PacketGetCurrent(response), static_cast<std::uint32_t>(length)) != 0)
        SQ_TRACE(handle, SQ_LOG_ERROR, kAreaConnectionRating,
                 "Unable to add custom SQ field to response attributes: ftype: %d, length: %d", tag, length);
      if (length > 0 && RPL_PacketReadData(response, nullptr, length) != 1) break;
    }
  }
}

// Keeps a rated address in the result cache; a result from the cache stays as it is.
void UpdateCache(sq_conn_session& session, const AddressResult& address, const unsigned char* key,
                 const char* name, const char* label) {
  sq_handle* handle = session.handle;
  if (address.origin == SQ_FOUNDBY_SQCACHE_STALE) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating,
             "Converting %s entry from SQ_FOUNDBY_SQCACHE_STALE to SQ_FOUNDBY_SQCACHE", name);
    address.origin = SQ_FOUNDBY_SQCACHE;
    return;
  }
  if (address.origin != SQ_FOUNDBY_CLOUD) return;
  if (address.timeToLive == 0) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "%s IP came back rated w/ 0 TTL, skipping cache update",
             label);
    return;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "%s IP came back rated, updating cache", label);
  sq_sqcache_result entry;
  entry.reputation = address.reputation;
  std::memcpy(entry.code, address.code, kCodeSize);
  entry.timeToLive = address.timeToLive;
  sq_sqcache_add(handle, key, &entry, nullptr);
}

}  // namespace

void _conn_sq_callback(sq_handle* handle, std::uint16_t, std::uint32_t, void* user_data, std::int32_t result,
                       RPL_Packet* request, RPL_Packet* response) {
  // Both packets go in every case.
  const rpl::OwnedPacket ownedRequest(request);
  const rpl::OwnedPacket ownedResponse(response);
  auto* session = static_cast<sq_conn_session*>(static_cast<sq_session*>(user_data));
  if (handle == nullptr || session == nullptr || !IsLiveSession(handle, session)) return;
  session->outstanding.fetch_sub(1);

  if (result == SQ_OK && response != nullptr) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Received a good response");
    ReadRatingAnswer(*session, response);
    sq_throttle_update(handle, &session->results);
    if ((session->flags & SQ_RATE_KEEP_RESPONSE_FIELDS) == 0) session->results.fields.reset();
  } else {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Received a bad response");
  }

  if ((session->flags & SQ_RATE_SKIP_CACHE) != 0) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Update of cache skipped (SQ_RATE_SKIP_CACHE is on)");
  } else {
    UpdateCache(*session, Address1(*session), session->key1, "source", "Source");
    UpdateCache(*session, Address2(*session), session->key2, "dest", "Destination");
  }

  // An address answered from the cache keeps its cached result when the cloud fails.
  if (result != SQ_OK && (session->origin1 == SQ_FOUNDBY_NONE || session->origin2 == SQ_FOUNDBY_NONE))
    session->status.store(static_cast<std::uint32_t>(result));

  // The task may run on at once; the session is not touched after this.
  sq_taskqueue_push(handle->ratings.queue, session);
}
