// The cloud query of a connection rating.
#include <cstring>

#include "reputation/sdk/rating/sq_query_builder.h"
#include "reputation/sdk/rating/sq_rateconn.h"

using namespace sqsdk;

namespace {

// Tag of the connection field in the query: field 25 when both addresses are IPv4, field 28 for
// any other pair.
constexpr std::uint32_t kConnV4Field = 25;
constexpr std::uint32_t kConnV6Field = 28;

// Derives the code from the session's flags, not from its direction field. Inbound is checked
// first, so it wins when both flags are set, and with neither flag the code is 12.
std::uint8_t DirectionCode(std::uint32_t flags) {
  if ((flags & SQ_RATE_FLAG_CONN_INBOUND) != 0) return 13;
  if ((flags & SQ_RATE_FLAG_CONN_OUTBOUND) != 0) return 14;
  return 12;
}

bool WriteConnection(RPL_Packet* packet, const sq_conn_session& session) {
  const std::uint8_t direction = DirectionCode(session.flags);
  // The IPv4 form is used only when both addresses are IPv4. A mixed pair, such as an IPv4 source
  // with an IPv6 destination, goes through the IPv6 field with both whole address records.
  if (session.address1.family == DREL_AF_INET && session.address2.family == DREL_AF_INET) {
    std::uint32_t address1 = 0;
    std::uint32_t address2 = 0;
    // The four address bytes are copied as they are stored, with no byte-order conversion.
    std::memcpy(&address1, session.address1.u.v4.address, sizeof address1);
    std::memcpy(&address2, session.address2.u.v4.address, sizeof address2);
    return RPL_PacketAddConnV4Field(packet, kConnV4Field, address1, address2, session.port1, session.port2,
                                    session.protocol, direction) == 1;
  }
  return RPL_PacketAddConnV6Field(packet, kConnV6Field, &session.address1, &session.address2, session.port1,
                                  session.port2, session.protocol, direction) == 1;
}

// The group start is written first, then the connection. The && stops at the first write that
// fails and returns false.
bool WriteConnectionGroup(RPL_Packet* packet, const sq_session& base) {
  const auto& session = static_cast<const sq_conn_session&>(base);
  return WriteQueryGroupStart(packet, session, (session.flags & SQ_RATE_ADD_EMPTY_FIELD6) != 0) &&
         WriteConnection(packet, session);
}

}  // namespace

// Returns BuildQuery's packet, or null when it fails. The two strings are the trace messages for a
// failing meta chunk and a failing data part.
RPL_Packet* _conn_build_query(sq_conn_session* session, std::uint32_t sequence) noexcept {
  const FlowTrace trace{session->handle, kAreaConnectionRating, __func__};
  return BuildQuery(*session, sequence, trace,
                    {"Unable to populate meta chunk in network query", "Unable to populate data in network query"},
                    WriteConnectionGroup, nullptr);
}
