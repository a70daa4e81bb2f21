// CPtxNetworkInfo: the engine's lists of network adapters. A new list is built (from the
// firewall core's IP configuration) and then committed as the current one under the
// network information lock, which callers take before the engine's settings lock.
#pragma once

#include "engine/network/network_adapter.h"
#include "engine/network/network_monitor.h"
#include "shared/net/address_record.h"
#include "shared/base/critical_section.h"

#include <hvxfire/hvxfire.h>
#include <windows.h>

#include <memory>
#include <vector>

class CPtxNetworkInfo {
 public:
  // `monitor` (the engine's) tells whether link-layer addresses may be resolved.
  explicit CPtxNetworkInfo(CPtxNetworkMonitor* monitor) : m_monitor(monitor) {}
  CPtxNetworkInfo(const CPtxNetworkInfo&) = delete;
  CPtxNetworkInfo& operator=(const CPtxNetworkInfo&) = delete;

  // The network information lock; hold it while reading Adapters().
  CRITICAL_SECTION& Lock() { return m_lock.Get(); }
  const std::vector<CPtxNetworkAdapter>& Adapters() const { return m_current; }
  // Heap copies of the current adapters, which the caller owns.
  std::vector<std::unique_ptr<CPtxNetworkAdapter>> CopyAdapters();

  // Builds the new list from the core's adapters (null: none) and commits it.
  void LoadFromCore(HvxFire::IIpConfigChanged* ipConfig);
  // The new list, to be committed.
  void SetNewAdapters(std::vector<CPtxNetworkAdapter> adapters);
  // Moves the new list into the current one under the lock.
  void CommitAdapters();

  // An IPv4 address on the subnet of a current adapter.
  BOOL IsInLocalSubnet(const AddressRecord& address);
  // The length of the link-layer address of `ipv4` (host order) written to `mac` (8
  // bytes); 0 when none is known. This system has no ARP table of its own to ask, so only
  // the guards answer: 0 at once for the address 0 or while the monitor is not running.
  DWORD ResolveMacAddress(DWORD ipv4, BYTE* mac, BOOL maySend);

 private:
  CPtxNetworkMonitor* m_monitor;
  Fennrock::CCriticalSection m_lock;
  std::vector<CPtxNetworkAdapter> m_current;  // guarded by m_lock
  std::vector<CPtxNetworkAdapter> m_new;      // guarded by m_lock
};
