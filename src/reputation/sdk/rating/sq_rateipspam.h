// The IP-spam rating: whether one address is a known source of mail spam, asked of the cloud
// in one query.
#pragma once

#include <cstdint>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/rating/sq_lookup_flow.h"

namespace sqsdk {

// The group of the IP-spam query (the message query's is 11).
inline constexpr std::uint32_t kIpSpamQueryGroup = 12;

const LookupFlow& IpSpamFlow() noexcept;

}  // namespace sqsdk

struct sq_ipspam_session : sq_lookup_session {
  Drel_Addr address{};
};

// A session for the address with the caller's flags and query fields (taken from the
// attributes): SQ_OK, or SQ_NOMEM.
int _ipspam_session_create(sq_handle* handle, const Drel_Addr* address, std::uint32_t flags, sq_attributes* attributes,
                           sq_ipspam_session** out_session) noexcept;

// The IP-spam flow's state table of a handle: 0, or 1 when it cannot be made.
int sq_rateipspam_init(sq_handle* handle) noexcept;
int sq_rateipspam_cleanup(sq_handle* handle) noexcept;

int _ipspam_state_check_sq(sq_task* task) noexcept;
int _ipspam_state_sq_lookup(sq_task* task) noexcept;
int _ipspam_state_sq_response(sq_task* task) noexcept;
int _ipspam_state_failure(sq_task* task) noexcept;
int _ipspam_state_finish(sq_task* task) noexcept;
void _ipspam_sq_callback(sq_handle* handle, std::uint16_t kind, std::uint32_t sequence, void* user_data,
                         std::int32_t status, RPL_Packet* request, RPL_Packet* response);
