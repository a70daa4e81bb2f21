#include "reputation/sdk/net/drel_resolve.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "reputation/sdk/net/drel_socket_errors.h"
#include "reputation/sdk/threads/drel_thread_start.h"

namespace {

// The host resolver runs on these threads, so they get a stack it cannot overflow (a thread's
// stack size here is a hard limit, not a first commitment).
constexpr std::uint32_t kQueryThreadStackKb = 128;

struct Outcome {
  int result = DREL_RESOLVE_FAILED;
  std::uint16_t count = 0;
  std::int32_t error = 0;
};

// An address text becomes one record of the family asked for (family 0: IPv4, else IPv6).
Outcome ResolveAddressText(const char* host, int family, Drel_Addr* records) {
  const bool parsed = family == DREL_AF_UNSPEC ? Drel_AddrFromString(DREL_AF_INET, host, records) != 0 ||
                                                     Drel_AddrFromString(DREL_AF_INET6, host, records) != 0
                                               : Drel_AddrFromString(family, host, records) != 0;
  if (!parsed) return {};
  return {DREL_RESOLVE_FOUND, 1, 0};
}

Outcome ResolveOneFamily(const char* host, int family, Drel_Addr* records, std::uint16_t capacity) {
  Drel_DnsQueryRecord query{host, family, records, capacity, 0, 0};
  if (Drel_DnsQueryThread(&query) == 0) return {DREL_RESOLVE_FAILED, 0, query.error};
  return {query.count > 0 ? DREL_RESOLVE_FOUND : DREL_RESOLVE_NO_ADDRESS, query.count, query.error};
}

// The error of two queries that found nothing: the IPv4 query's when it has one.
std::int32_t FirstError(const Drel_DnsQueryRecord& v4, const Drel_DnsQueryRecord& v6) {
  return v4.error != 0 ? v4.error : v6.error;
}

// The exit code of a started query thread.
unsigned int Join(Drel_Thread& thread) {
  unsigned int code = 0;
  return Drel_ThreadJoin(&thread, &code) != 0 ? code : 0;
}

// Both families at once: IPv4 into the caller's records, IPv6 into a work array appended
// behind them.
Outcome ResolveBothFamilies(const char* host, Drel_Addr* records, std::uint16_t capacity) {
  std::vector<Drel_Addr> work;
  try {
    work.resize(capacity);  // cleared records
  } catch (...) {
    return {};
  }
  Drel_DnsQueryRecord v4{host, DREL_AF_INET, records, capacity, 0, 0};
  Drel_DnsQueryRecord v6{host, DREL_AF_INET6, work.data(), capacity, 0, 0};
  Drel_Thread v4Thread = nullptr;
  Drel_Thread v6Thread = nullptr;
  if (drel::StartThread(&v4Thread, 0, kQueryThreadStackKb, Drel_DnsQueryThread, &v4) == 0) return {};
  if (drel::StartThread(&v6Thread, 0, kQueryThreadStackKb, Drel_DnsQueryThread, &v6) == 0) {
    // The IPv4 query writes into the caller's records and its query record until it ends.
    Join(v4Thread);
    return {};
  }
  const unsigned int v4Code = Join(v4Thread);
  const unsigned int v6Code = Join(v6Thread);
  const std::uint32_t total = std::uint32_t{v4.count} + v6.count;
  if ((v4Code == 0 && v6Code == 0) || total == 0) return {DREL_RESOLVE_FAILED, 0, FirstError(v4, v6)};

  const auto kept = static_cast<std::uint16_t>(std::min<std::uint32_t>(total, capacity));
  std::copy_n(work.begin(), kept - v4.count, records + v4.count);
  return {DREL_RESOLVE_FOUND, kept, 0};
}

Outcome Resolve(const char* host, int family, Drel_Addr* records, std::uint16_t capacity) {
  if (*host == '\0') return {DREL_RESOLVE_NO_ADDRESS, 0, drel::kSocketHostNotFound};
  if (Drel_IsIPString(host) != 0) return ResolveAddressText(host, family, records);
  if (family != DREL_AF_UNSPEC) return ResolveOneFamily(host, family, records, capacity);
  return ResolveBothFamilies(host, records, capacity);
}

}  // namespace

extern "C" {

int Drel_Resolve(const char* host, int family, Drel_Addr* records, uint16_t capacity, uint16_t* out_count,
                 int32_t* out_error) noexcept {
  Outcome outcome;
  const bool usable = host != nullptr && records != nullptr && capacity != 0 && out_error != nullptr &&
                      (family == DREL_AF_UNSPEC || family == DREL_AF_INET || family == DREL_AF_INET6);
  if (usable) outcome = Resolve(host, family, records, capacity);
  if (out_count != nullptr) *out_count = outcome.count;
  if (out_error != nullptr) *out_error = outcome.error;
  return outcome.result;
}

int Drel_ResolveHost(const char* host, Drel_Addr* records, int family, uint32_t* out_count, uint32_t capacity,
                     int32_t* out_error) noexcept {
  uint16_t count = 0;
  const auto capped = static_cast<uint16_t>(std::min<uint32_t>(capacity, UINT16_MAX));
  const int result = Drel_Resolve(host, family, records, capped, &count, out_error);
  if (out_count != nullptr) *out_count = count;
  return result;
}

}  // extern "C"
