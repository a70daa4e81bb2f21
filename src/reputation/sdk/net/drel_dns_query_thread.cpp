/*
 * Runs one A or AAAA lookup for a Drel_DnsQueryRecord through the current DNS client and copies
 * the matching address answers into its records, up to capacity.
 */
#include <cstring>

#include "reputation/sdk/net/drel_dns_client.h"
#include "reputation/sdk/net/drel_resolve.h"
#include "reputation/sdk/net/drel_socket_errors.h"

namespace {

bool IsAnsweredStatus(std::int32_t status) {
  return status == 0 || status == drel::kDnsStatusNameError || status == drel::kDnsStatusNoRecords;
}

void StoreAddress(const drel::DnsRecord& answer, Drel_Addr& record) {
  if (answer.type == drel::kDnsTypeA) {
    record.family = DREL_AF_INET;
    std::memcpy(record.u.v4.address, answer.address.data(), sizeof record.u.v4.address);
  } else {
    record.family = DREL_AF_INET6;
    std::memcpy(record.u.v6.address, answer.address.data(), sizeof record.u.v6.address);
  }
}

}  // namespace

extern "C" unsigned int Drel_DnsQueryThread(void* argument) noexcept {
  auto* query = static_cast<Drel_DnsQueryRecord*>(argument);
  // Bad arguments return 0 without touching count, error or records.
  if (query == nullptr || (query->family != DREL_AF_INET && query->family != DREL_AF_INET6) || query->host == nullptr ||
      query->records == nullptr || query->capacity == 0)
    return 0;
  query->count = 0;
  query->error = 0;
  // Every slot is cleared first, so the slots that get no answer stay empty records.
  for (uint16_t i = 0; i < query->capacity; ++i) Drel_AddrClear(&query->records[i]);

  const std::uint16_t type = query->family == DREL_AF_INET ? drel::kDnsTypeA : drel::kDnsTypeAaaa;
  drel::DnsRecordList answers;
  const std::int32_t status = drel::CurrentDnsClient().Query(query->host, type, drel::kDnsQueryBypassCache, answers);
  if (!IsAnsweredStatus(status)) {
    query->error = status;
    return 0;
  }
  // A missing name or a name with no records still counts as an answer: 1 is returned, with the
  // host-not-found socket error set.
  if (status != 0) query->error = drel::kSocketHostNotFound;
  // Aliases and answers of other types are passed over.
  for (const auto& answer : answers) {
    // Answers past capacity are dropped.
    if (query->count == query->capacity) break;
    if (answer.type == type) StoreAddress(answer, query->records[query->count++]);
  }
  return 1;
}
