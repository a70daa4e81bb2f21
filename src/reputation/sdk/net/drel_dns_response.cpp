#include "reputation/sdk/net/drel_dns_response.h"

#include "reputation/sdk/net/host_resolver.h"

#include <cstring>

namespace drel {
namespace {

constexpr unsigned char kResponseBit = 0x80;  // QR in the third header byte
constexpr std::int32_t kAnswerCodeBase = 9000;

// The status of a server's answer code, 9000 + the code (9003 for a name that does not exist).
std::int32_t StatusOfAnswerCode(unsigned code, bool hasAnswers) {
  if (code == ns_r_noerror) return hasAnswers ? 0 : kDnsStatusNoRecords;
  return kAnswerCodeBase + static_cast<std::int32_t>(code);
}

// Why a query failed when no response is in the buffer.
std::int32_t StatusOfHostError(int hostError) {
  switch (hostError) {
    case HOST_NOT_FOUND:
      return kDnsStatusNameError;
    case NO_DATA:
      return kDnsStatusNoRecords;
    case NO_RECOVERY:  // the query could not even be built from the name
      return kDnsStatusInvalidName;
    default:  // TRY_AGAIN and system failures: no server answered
      return kDnsStatusTimeout;
  }
}

// Appends one answer record when it is an address of the asked type or an alias.
bool TakeRecord(const ns_msg& handle, const ns_rr& rr, std::uint16_t type, DnsRecordList& records) {
  const auto rrType = static_cast<std::uint16_t>(ns_rr_type(rr));
  if (ns_rr_class(rr) != ns_c_in) return true;
  DnsRecord record;
  record.type = rrType;
  record.name = ns_rr_name(rr);
  if (rrType == kDnsTypeCname) {
    char alias[NS_MAXDNAME];
    if (ns_name_uncompress(ns_msg_base(handle), ns_msg_end(handle), ns_rr_rdata(rr), alias, sizeof alias) < 0)
      return false;
    record.alias = alias;
  } else if (rrType == type && (rrType == kDnsTypeA || rrType == kDnsTypeAaaa)) {
    const std::size_t size = rrType == kDnsTypeA ? 4 : 16;
    if (ns_rr_rdlen(rr) != size) return false;
    std::memcpy(record.address.data(), ns_rr_rdata(rr), size);
  } else {
    return true;
  }
  records.push_back(std::move(record));
  return true;
}

}  // namespace

std::int32_t ReadDnsResponse(const unsigned char* message, int length, std::size_t capacity, int hostError,
                             std::uint16_t type, DnsRecordList& records) noexcept {
  records.clear();
  if (length < 0) {
    const bool answered = capacity >= NS_HFIXEDSZ && (message[2] & kResponseBit) != 0;
    return answered ? StatusOfAnswerCode(message[3] & 0x0Fu, false) : StatusOfHostError(hostError);
  }
  ns_msg handle;
  if (ns_initparse(message, length, &handle) != 0) return kDnsStatusServerFailure;
  const unsigned code = ns_msg_getflag(handle, ns_f_rcode);
  if (code != ns_r_noerror) return StatusOfAnswerCode(code, false);
  bool found = false;
  try {
    for (int i = 0; i < ns_msg_count(handle, ns_s_an); ++i) {
      ns_rr rr;
      const std::size_t before = records.size();
      if (ns_parserr(&handle, ns_s_an, i, &rr) != 0 || !TakeRecord(handle, rr, type, records)) {
        records.clear();
        return kDnsStatusServerFailure;
      }
      found = found || (records.size() > before && records.back().type == type);
    }
  } catch (...) {
    records.clear();
    return kDnsStatusNoMemory;
  }
  return found ? 0 : kDnsStatusNoRecords;
}

}  // namespace drel
