// CPtxNetworkInfo: the engine's lists of network adapters. A new list is built from the
// firewall core's IP configuration (the operating system's adapter table when the core
// gives no usable adapter) and committed as the current one when it holds a usable
// adapter. Only the network monitor's thread builds: it builds, and resolves gateways'
// link-layer addresses (ARP requests that may wait seconds), without the network
// information lock, which it takes to commit; readers (the address roles asked per
// logged packet) take it for their reads only. Callers take the lock before the engine's
// settings lock.
#pragma once

#include "engine/network/network_adapter.h"
#include "shared/base/critical_section.h"

#include <hvxfire/hvxfire.h>
#include <win32/text/format.h>
#include <windows.h>

#include <memory>
#include <vector>

// What the network information asks its owner, the engine.
class IPtxNetworkInfoOwner {
 public:
  // Whether the engine's thread runs; building and ARP requests stop when it does not.
  virtual BOOL IsEngineRunning() = 0;
  // The engine's logger.
  virtual void LogLine(DWORD level, LPCWSTR format, plat::FormatArgs args) = 0;

 protected:
  ~IPtxNetworkInfoOwner() = default;
};

class CPtxNetworkInfo {
 public:
  // ARP requests sent for one gateway at most.
  static constexpr int kMaxArpRequests = 30;

  explicit CPtxNetworkInfo(IPtxNetworkInfoOwner& owner) : m_owner(owner) {}
  virtual ~CPtxNetworkInfo() = default;
  CPtxNetworkInfo(const CPtxNetworkInfo&) = delete;
  CPtxNetworkInfo& operator=(const CPtxNetworkInfo&) = delete;

  // The network information lock; hold it while reading Adapters().
  CRITICAL_SECTION& Lock() { return m_lock.Get(); }
  const std::vector<CPtxNetworkAdapter>& Adapters() const { return m_current; }
  // Heap copies of the current adapters, which the caller owns.
  std::vector<std::unique_ptr<CPtxNetworkAdapter>> CopyAdapters();

  // Builds the new list from the core's IP configuration (null: none) and, with the
  // system's table when the core gives no usable adapter, commits it when it holds a
  // usable one. Logs each adapter found.
  void LoadFromCore(HvxFire::IIpConfigChanged* ipConfig);
  // Adds the operating system's adapters (those with a gateway and an address on its
  // subnet) to the new list.
  void LoadFromSystem();
  // The new list, to be committed.
  void SetNewAdapters(std::vector<CPtxNetworkAdapter> adapters);
  // Moves the new list into the current one under the lock.
  void CommitAdapters();

  DWORD GetAdapterCount();
  // Whether an adapter of the current list (`current` non-zero) or of the new list has an
  // IPv4 address (HasIPv4Address without the gateway condition).
  BOOL HasUsableAdapter(BOOL current);
  // The OR of the address's roles for the current adapters; non-zero means local.
  DWORD IsInLocalSubnet(const FireAddress& address);
  // The length of the link-layer address of `ipv4` (host order) written to `mac` (8
  // bytes); 0 when none is known. Nothing unless the engine runs and the address is not
  // 0: the ARP table first, then, with `mayProbe`, up to 30 ARP requests while the
  // engine runs.
  DWORD ResolveMacAddress(DWORD ipv4, BYTE* mac, BOOL mayProbe);

 private:
  using AdapterList = std::vector<CPtxNetworkAdapter>;
  // The adapter `index` of `count` as the core reports it.
  CPtxNetworkAdapter ReadCoreAdapter(HvxFire::INetworkAdapterInfo* info, DWORD index, DWORD count);
  void ReadGateways(HvxFire::INetworkAdapterInfo* info, DWORD index, CPtxNetworkAdapter& adapter);
  void ReadAddresses(HvxFire::INetworkAdapterInfo* info, CPtxNetworkAdapter& adapter);
  void ReadServers(HvxFire::INetworkAdapterInfo* info, CPtxNetworkAdapter& adapter);
  // The system's adapters appended to `list`, built without the lock.
  void BuildFromSystem(AdapterList& list);
  static bool HasUsable(const AdapterList& list);

  // The current adapters' roles for IPv4 addresses, flat (each adapter's own addresses,
  // subnets, DNS and DHCP servers and gateway), made at each commit so that the lookup per
  // logged packet is a probe of a small hash table of single addresses and a pass over
  // the subnets: an address plays an entry's roles when it equals the entry's address, or
  // (address AND mask) equals the subnet's value.
  struct RoleTable {
    struct Slot {
      DWORD address = 0;
      DWORD roles = 0;  // 0: an empty slot
    };
    std::vector<Slot> addresses;  // open addressing, a power of two of slots, at most half used
    int shift = 32;               // 32 minus the bits of a slot's index
    std::vector<DWORD> subnetValues;
    std::vector<DWORD> subnetMasks;
    std::vector<DWORD> subnetRoles;
    // The slot where `address` is or would go.
    std::size_t SlotOf(DWORD address) const {
      const std::size_t last = addresses.size() - 1;
      std::size_t slot = static_cast<std::size_t>((address * 0x9E3779B1u) >> shift) & last;
      while (addresses[slot].roles != 0 && addresses[slot].address != address) slot = (slot + 1) & last;
      return slot;
    }
    DWORD RolesOf(DWORD address) const;
  };
  static RoleTable IPv4Roles(const AdapterList& adapters);
  void Log(DWORD level, LPCWSTR format, auto&&... args) {
    m_owner.LogLine(level, format, plat::MakeFormatArgs(args...));
  }

  IPtxNetworkInfoOwner& m_owner;
  Fennrock::CCriticalSection m_lock;
  AdapterList m_current;  // guarded by m_lock
  AdapterList m_new;      // guarded by m_lock
  RoleTable m_ipv4Roles;  // of m_current; guarded by m_lock
};
