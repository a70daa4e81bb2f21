/*
 * Decides whether the SDK resolves the cloud server's name itself and, when it does, fills the
 * caller's address records. The name is left to others when a proxy host and port are set, or when
 * a proxy callback is installed with flag bit 0. Resolving keeps at most the first IPv4 answer and
 * then the first IPv6 answer, out of up to 32.
 */
#include "reputation/sdk/transport/sq_net_resolve.h"

#include <arpa/inet.h>

#include "reputation/sdk/net/drel_resolve.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_handle_record.h"

namespace {

constexpr std::uint16_t kMaxAnswers = 32;

// The first answer of `family` among `answers`, stored into the next free record.
void StoreFirstOf(int family, const Drel_Addr* answers, std::uint16_t answerCount, Drel_Addr* records,
                  std::uint16_t count, std::uint16_t port, std::uint16_t& stored) {
  // No free record is left, so the answer is dropped.
  if (stored >= count) return;
  for (std::uint16_t i = 0; i < answerCount; ++i) {
    if (answers[i].family != family) continue;
    records[stored] = answers[i];
    records[stored].port = htons(port);
    ++stored;
    return;
  }
}

}  // namespace

int sq_network_hostname_resolution_needed(const sq_handle* handle, int* out_needed) noexcept {
  if (!sqsdk::IsLiveHandle(handle) || out_needed == nullptr) return 0;
  const sqsdk::SqNetworkConfig& network = handle->network;
  const bool proxyConfigured = !network.proxy.host.empty() && network.proxy.port != 0;
  // Either callback slot counts, but only together with bit 0 of the proxy flags.
  const bool callbackResolves = (network.proxyCallbacks[0] != nullptr || network.proxyCallbacks[1] != nullptr) &&
                                (network.proxyAuthentication & 1u) != 0;
  *out_needed = proxyConfigured || callbackResolves ? 0 : 1;
  return 1;
}

bool sq_network_resolve_server(const char* host, std::uint32_t families, Drel_Addr* records, std::uint16_t count,
                               std::uint16_t port, std::uint16_t* out_stored, std::int32_t* out_error) noexcept {
  std::uint16_t stored = 0;
  std::int32_t error = 0;
  // Every record is cleared first, so a failed lookup leaves none stale.
  for (std::uint16_t i = 0; records != nullptr && i < count; ++i) Drel_AddrClear(&records[i]);
  if (host != nullptr && records != nullptr && (families & 3u) != 0) {
    Drel_Addr answers[kMaxAnswers] = {};
    std::uint16_t answerCount = 0;
    // Both families use one unspecified query. For example, families 3 with answers IPv6 A, IPv4
    // B, IPv4 C and two records gives B then A, with stored 2.
    const int family = families == 1 ? DREL_AF_INET : families == 2 ? DREL_AF_INET6 : DREL_AF_UNSPEC;
    if (Drel_Resolve(host, family, answers, kMaxAnswers, &answerCount, &error) == DREL_RESOLVE_FOUND) {
      if ((families & 1u) != 0) StoreFirstOf(DREL_AF_INET, answers, answerCount, records, count, port, stored);
      if ((families & 2u) != 0) StoreFirstOf(DREL_AF_INET6, answers, answerCount, records, count, port, stored);
    }
  }
  if (out_stored != nullptr) *out_stored = stored;
  if (out_error != nullptr) *out_error = error;
  // The result is also false when the lookup succeeded but gave no answer of the asked families,
  // and the error can then be 0.
  return stored > 0;
}
