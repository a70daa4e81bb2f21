/*
 * Keeps the installed DNS client in an atomic pointer; a null pointer means the host's resolver.
 */
#include <atomic>

#include "reputation/sdk/net/drel_dns_client.h"

namespace drel {
namespace {

std::atomic<DnsClient*> installedDnsClient{nullptr};

}  // namespace

DnsClient& CurrentDnsClient() noexcept {
  DnsClient* client = installedDnsClient.load(std::memory_order_acquire);
  return client != nullptr ? *client : SystemDnsClient();
}

DnsClient* InstallDnsClient(DnsClient* client) noexcept {
  DnsClient* previous = installedDnsClient.exchange(client, std::memory_order_acq_rel);
  // A null previous value is reported as the host's resolver, so the result is never null.
  return previous != nullptr ? previous : &SystemDnsClient();
}

}  // namespace drel
