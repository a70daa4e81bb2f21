// The connection rating's session, its state handlers and the network completion.
#pragma once

#include <cstdint>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/packet/rpl_packet.h"
#include "reputation/sdk/api/sq_attributes_record.h"
#include "reputation/sdk/rating/sq_session.h"

namespace sqsdk {

inline constexpr std::uint32_t kConnQueryGroup = 9;
inline constexpr std::size_t kCacheKeyTextSize = 64;

// Direction of the connection and its code in the query.
inline constexpr int kDirectionNone = 0;
inline constexpr int kDirectionInbound = 1;
inline constexpr int kDirectionOutbound = 2;

}  // namespace sqsdk

struct sq_conn_session : sq_session {
  Drel_Addr address1{};
  std::uint16_t port1 = 0;
  Drel_Addr address2{};
  std::uint16_t port2 = 0;
  std::uint8_t protocol = 0;
  int direction = sqsdk::kDirectionNone;
  // Reputation, time-to-live and code of both addresses, and the response fields kept.
  sq_attributes results;
  std::uint32_t origin1 = SQ_FOUNDBY_NONE;
  std::uint32_t origin2 = SQ_FOUNDBY_NONE;
  char keyText1[sqsdk::kCacheKeyTextSize] = {};
  char keyText2[sqsdk::kCacheKeyTextSize] = {};
  unsigned char key1[16] = {};
  unsigned char key2[16] = {};
  bool lookupsOff = false;  // ended unrated because the handle's lookups are off
};

// The connection flow's state table of a handle: 0, or 1 when it cannot be made.
int sq_rateconn_init(sq_handle* handle) noexcept;
void sq_rateconn_cleanup(sq_handle* handle) noexcept;

// 0, 1 for a null out pointer, SQ_NOMEM. The session starts with address 1's reputation at
// 20 when port 2 is 25 (mail), else 0, and address 2's at 0.
int _conn_session_create(sq_handle* handle, sq_conn_session** out_session, const Drel_Addr* address1,
                         std::uint16_t port1, const Drel_Addr* address2, std::uint16_t port2, std::uint8_t protocol,
                         sq_rate_callback callback, void* user_data, std::uint32_t flags, int direction) noexcept;
// Writes the results into the attributes (when given) and returns the rating's result;
// nothing is written unless it is SQ_OK.
int _conn_session_output(sq_conn_session* session, sq_attributes* attributes) noexcept;

// State handlers.
int _conn_state_check_sq(sq_task* task) noexcept;
int _conn_state_sq_lookup(sq_task* task) noexcept;
int _conn_state_sq_response(sq_task* task) noexcept;
int _conn_state_failure(sq_task* task) noexcept;
int _conn_state_finish(sq_task* task) noexcept;

// The query of the session's connection, ready to send; null (traced) when it cannot be
// built.
RPL_Packet* _conn_build_query(sq_conn_session* session, std::uint32_t sequence) noexcept;

// The network manager's completion of a connection query; it frees both packets.
void _conn_sq_callback(sq_handle* handle, std::uint16_t kind, std::uint32_t sequence, void* user_data,
                       std::int32_t result, RPL_Packet* request, RPL_Packet* response);
