/*
 * Keeps one process-wide DNS client that can be swapped: the installed one, or else the system
 * client.
 */
#include <atomic>

#include "reputation/sdk/drel_dns_client.h"

namespace drel {
namespace {

std::atomic<DnsClient*> installed{nullptr};

}  // namespace

DnsClient& CurrentDnsClient() noexcept {
  DnsClient* client = installed.load(std::memory_order_acquire);
  return client != nullptr ? *client : SystemDnsClient();
}

DnsClient* InstallDnsClient(DnsClient* client) noexcept {
  DnsClient* previous = installed.exchange(client, std::memory_order_acq_rel);
  // Returns the client replaced, with the system client standing in when none had been installed.
  return previous != nullptr ? previous : &SystemDnsClient();
}

}  // namespace drel
