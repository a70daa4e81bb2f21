// Reading the host resolver's answer to one query into answer records and a query status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/sdk/net/drel_dns_client.h"

namespace drel {

// `message` holds what res_nquery left in a buffer of `capacity` bytes whose header was zeroed
// before the call, and `length` is its result: the response's length, or -1 when the query
// failed (then `hostError` is the resolver's h_errno, and a response header in the buffer, when
// one arrived, gives the server's answer code). Returns the status DnsClient::Query answers and
// stores the answer section's address records of `type` and its aliases in order.
std::int32_t ReadDnsResponse(const unsigned char* message, int length, std::size_t capacity, int hostError,
                             std::uint16_t type, DnsRecordList& records) noexcept;

}  // namespace drel
