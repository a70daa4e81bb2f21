// The one way the resolver reaches DNS: queries of one record type for a name (as the home
// system's DnsQuery_A answers them) and names of addresses (as getnameinfo answers them). By
// default the host's resolver answers; a test installs its own client to answer from a table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace drel {

inline constexpr std::uint16_t kDnsTypeA = 1;
inline constexpr std::uint16_t kDnsTypeCname = 5;
inline constexpr std::uint16_t kDnsTypeAaaa = 28;

inline constexpr std::uint32_t kDnsQueryBypassCache = 8;

// Query statuses besides 0 (answered).
inline constexpr std::int32_t kDnsStatusFormatError = 9001;
inline constexpr std::int32_t kDnsStatusServerFailure = 9002;
inline constexpr std::int32_t kDnsStatusNameError = 9003;  // the name does not exist
inline constexpr std::int32_t kDnsStatusNotImplemented = 9004;
inline constexpr std::int32_t kDnsStatusRefused = 9005;
inline constexpr std::int32_t kDnsStatusNoRecords = 9501;  // no records of the asked type
inline constexpr std::int32_t kDnsStatusTimeout = 1460;
inline constexpr std::int32_t kDnsStatusInvalidName = 123;
inline constexpr std::int32_t kDnsStatusNoMemory = 14;

// One answer record: an address (A: the first 4 bytes, AAAA: all 16, network order) or an
// alias (CNAME) with the name it points to.
struct DnsRecord {
  std::uint16_t type = 0;
  std::string name;
  std::array<unsigned char, 16> address{};
  std::string alias;
};
using DnsRecordList = std::vector<DnsRecord>;

class DnsClient {
 public:
  virtual ~DnsClient() = default;
  // One query of the record type for the name: 0 with the answer section's records in order;
  // 9003 when the name does not exist, 9501 when it has no records of the type; another status
  // (1460 time-out, 9002 server failure, ...) when no answer was had.
  virtual std::int32_t Query(const char* name, std::uint16_t type, std::uint32_t options, DnsRecordList& records) noexcept = 0;
  // The name of an address (family 2 with 4 bytes, 23 with 16, network order) into the buffer:
  // 0, or a socket error number (11001 when the address has no name).
  virtual int LookupName(int family, const unsigned char* address, char* name, std::size_t size) noexcept = 0;
};

// The host's resolver.
DnsClient& SystemDnsClient() noexcept;

// The client every lookup goes through.
DnsClient& CurrentDnsClient() noexcept;
// Makes `client` the current one (null: the host's resolver again) and returns the one it
// replaces. Lookups already under way finish with the client they started with.
DnsClient* InstallDnsClient(DnsClient* client) noexcept;

}  // namespace drel
