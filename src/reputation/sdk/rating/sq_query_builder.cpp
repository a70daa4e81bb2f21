/*
 * Builds the finished cloud query for a rating flow. BuildQuery creates a packet, sets its length
 * flag, writes the request header with the handle's identity, lets the flow write its query group,
 * finishes the packet and keeps a copy of its bytes in the session. WriteQueryGroupStart is what a
 * flow's group writer calls first to open the group with the fields every rating shares. An owning
 * wrapper frees the packet on every early return, and only a successful build releases it to the
 * caller.
 */
#include "reputation/sdk/rating/sq_query_builder.h"

#include <cstring>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/packet/rpl_packet_owner.h"

namespace sqsdk {
namespace {

// A text of the handle's identity, or null when it is empty (the field is then left out).
const char* IdentityOrNull(const char* text) { return text[0] != '\0' ? text : nullptr; }

// Gives the trace form of an identity text: an empty text shows as "NULL" so the log makes clear
// the field was left out. The text must not be null, since its first byte is read.
const char* IdentityShown(const char* text) { return text[0] != '\0' ? text : "NULL"; }

// Copies the whole finished packet into the session as the query as sent. When the bytes cannot be
// read or the copy cannot be allocated, it returns without touching the session, so the build
// still succeeds.
void KeepQueryCopy(RPL_Packet* packet, sq_session& session) {
  const unsigned char* bytes = nullptr;
  std::int32_t length = 0;
  if (RPL_PacketGetWhole(packet, &bytes, &length) != 1 || bytes == nullptr) return;
  auto copy = drel::MakeBytesNoThrow(static_cast<std::size_t>(length));
  if (!copy) return;
  std::memcpy(copy.get(), bytes, static_cast<std::size_t>(length));
  // The copy is stored only once it is complete, so query and queryLength always change together.
  session.query = std::move(copy);
  session.queryLength = static_cast<std::uint32_t>(length);
}

}  // namespace

// Traces only when function-level records are wanted for the flow's area, and always passes
// `result` through. A handler can therefore end with a single return of this call.
int TraceHandlerExit(const FlowTrace& trace, int result) noexcept {
  if (TraceWanted(trace.handle, SQ_LOG_FUNCTION, trace.area))
    TraceFunction(trace.handle, trace.area, trace.function, "EXIT", SQ_SOURCE_FILE, __LINE__, "Returning %s",
                  sq_task_result_name(result));
  return result;
}

// The && chain stops at the first write that does not return 1. The result is then false, and the
// packet may hold a partly written group. The order of fields is fixed: the group tag, the
// caller's fields, field 15 set to 2, then field 6 only when `emptyField6` is true.
bool WriteQueryGroupStart(RPL_Packet* packet, const sq_session& session, bool emptyField6) noexcept {
  return RPL_PacketGroupOpen(packet, session.groupTag) == 1 &&
         sq_query_fields_write(packet, session.fields.get()) == 1 &&
         RPL_PacketAddU8Field(packet, kQueryKindField, kRatingQueryKind) == 1 &&
         (!emptyField6 || RPL_PacketAddEmptyField(packet, kEmptyField6) == 1);
}

RPL_Packet* BuildQuery(sq_session& session, std::uint32_t sequence, const FlowTrace& trace,
                       const QueryFailures& failures, bool (*writeGroup)(RPL_Packet* packet, const sq_session& session),
                       void (*dataFailed)(const sq_session& session)) noexcept {
  RPL_Packet* created = nullptr;
  if (RPL_PacketInit(&created) != 1) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to create network query");
    return nullptr;
  }
  // From here on the wrapper owns the packet, so each return of null frees it; release() at the
  // end hands ownership to the caller.
  rpl::OwnedPacket packet(created);
  if (RPL_PacketSetLengthFlag(created, 1) != 1) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to create network query");
    return nullptr;
  }
  sq_handle* handle = session.handle;
  const SqIdentity& identity = handle->identity;
  const char* deviceId = handle->network.deviceId;
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Building SQ: META  : dev:'%s', serial:'%s', client:'%s'",
                IdentityShown(deviceId), IdentityShown(identity.serial), IdentityShown(identity.clientId));
  // The serial is passed even when it is empty. Every other identity text becomes null when empty,
  // which leaves that field out of the header.
  if (RPL_PacketWriteRequestHeader(created, sequence, identity.serial, IdentityOrNull(deviceId),
                                   IdentityOrNull(identity.clientId), kSdkVersion, IdentityOrNull(identity.productName),
                                   IdentityOrNull(identity.productVersion)) != 1) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "%s", failures.header);
    return nullptr;
  }
  // A failure of the flow's group writer is traced with the flow's own text. The optional hook can
  // then add flow-specific traces.
  if (!writeGroup(created, session)) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "%s", failures.data);
    if (dataFailed != nullptr) dataFailed(session);
    return nullptr;
  }
  if (RPL_PacketFinish(created) != 1) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to finalize network query");
    return nullptr;
  }
  // The copy is taken after RPL_PacketFinish so that it matches the bytes that are sent.
  KeepQueryCopy(created, session);
  return packet.release();
}

}  // namespace sqsdk
