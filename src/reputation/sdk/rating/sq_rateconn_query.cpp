// The cloud query of a connection rating.
#include <cstring>
#include <memory>

#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/packet/rpl_packet_owner.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/rating/sq_rateconn.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

constexpr std::uint32_t kQueryKindField = 15;
constexpr std::uint8_t kConnectionQueryKind = 2;
constexpr std::uint32_t kEmptyField6 = 6;
constexpr std::uint32_t kConnV4Field = 25;
constexpr std::uint32_t kConnV6Field = 28;

// A text of the handle's identity, or null when it is empty (the field is then left out).
const char* GivenOrNull(const char* text) { return text[0] != '\0' ? text : nullptr; }

const char* Shown(const char* text) { return text[0] != '\0' ? text : "NULL"; }

std::uint8_t DirectionCode(std::uint32_t flags) {
  if ((flags & SQ_RATE_FLAG_CONN_INBOUND) != 0) return 13;
  if ((flags & SQ_RATE_FLAG_CONN_OUTBOUND) != 0) return 14;
  return 12;
}

bool WriteConnection(RPL_Packet* packet, const sq_conn_session& session) {
  const std::uint8_t direction = DirectionCode(session.flags);
  if (session.address1.family == DREL_AF_INET && session.address2.family == DREL_AF_INET) {
    std::uint32_t address1 = 0;
    std::uint32_t address2 = 0;
    std::memcpy(&address1, session.address1.u.v4.address, sizeof address1);
    std::memcpy(&address2, session.address2.u.v4.address, sizeof address2);
    return RPL_PacketAddConnV4Field(packet, kConnV4Field, address1, address2, session.port1, session.port2,
                                    session.protocol, direction) == 1;
  }
  return RPL_PacketAddConnV6Field(packet, kConnV6Field, &session.address1, &session.address2, session.port1,
                                  session.port2, session.protocol, direction) == 1;
}

bool WriteQueryGroup(RPL_Packet* packet, const sq_conn_session& session) {
  return RPL_PacketGroupOpen(packet, session.groupTag) == 1 &&
         sq_query_fields_write(packet, session.fields.get()) == 1 &&
         RPL_PacketAddU8Field(packet, kQueryKindField, kConnectionQueryKind) == 1 &&
         ((session.flags & SQ_RATE_ADD_EMPTY_FIELD6) == 0 || RPL_PacketAddEmptyField(packet, kEmptyField6) == 1) &&
         WriteConnection(packet, session);
}

// Keeps a copy of the query as sent (none when memory is short).
void KeepCopy(RPL_Packet* packet, sq_conn_session& session) {
  const unsigned char* bytes = nullptr;
  std::int32_t length = 0;
  if (RPL_PacketGetWhole(packet, &bytes, &length) != 1 || bytes == nullptr) return;
  auto copy = drel::MakeBytesNoThrow(static_cast<std::size_t>(length));
  if (!copy) return;
  std::memcpy(copy.get(), bytes, static_cast<std::size_t>(length));
  session.query = std::move(copy);
  session.queryLength = static_cast<std::uint32_t>(length);
}

}  // namespace

RPL_Packet* _conn_build_query(sq_conn_session* session, std::uint32_t sequence) noexcept {
  sq_handle* handle = session->handle;
  RPL_Packet* created = nullptr;
  if (RPL_PacketInit(&created) != 1) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaConnectionRating, "Unable to create network query");
    return nullptr;
  }
  rpl::OwnedPacket packet(created);
  if (RPL_PacketSetLengthFlag(created, 1) != 1) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaConnectionRating, "Unable to create network query");
    return nullptr;
  }
  const SqIdentity& identity = handle->identity;
  const char* deviceId = handle->network.deviceId;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaConnectionRating, "Building SQ: META  : dev:'%s', serial:'%s', client:'%s'",
           Shown(deviceId), Shown(identity.serial), Shown(identity.clientId));
  if (RPL_PacketWriteRequestHeader(created, sequence, identity.serial, GivenOrNull(deviceId),
                                   GivenOrNull(identity.clientId), kSdkVersion, GivenOrNull(identity.productName),
                                   GivenOrNull(identity.productVersion)) != 1) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaConnectionRating, "Unable to populate meta chunk in network query");
    return nullptr;
  }
  if (!WriteQueryGroup(created, *session)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaConnectionRating, "Unable to populate data in network query");
    return nullptr;
  }
  if (RPL_PacketFinish(created) != 1) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaConnectionRating, "Unable to finalize network query");
    return nullptr;
  }
  KeepCopy(created, *session);
  return packet.release();
}
