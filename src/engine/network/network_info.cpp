/*
 * Fills the pending list m_new from the core's adapter iterator, reading each adapter through
 * ReadCoreAdapter and its gateway, address and server readers. When that gives no IPv4 address it
 * appends GetAdaptersInfo's adapters through BuildFromSystem, and CommitAdapters then moves m_new
 * into m_current and rebuilds m_ipv4Roles. Building runs outside m_lock, which is held only to
 * swap lists, so readers see the whole old list or the whole new one. IPv4 role lookups use the
 * precomputed RoleTable, while other versions scan each current adapter. ResolveMacAddress reads
 * the ARP cache before sending ARP requests and rechecks IsEngineRunning between requests.
 */
#include "engine/network/network_info.h"

#include "shared/net/fire_address.h"
#include "shared/util/text_utils.h"

#include <iphlpapi.h>
#include <net/machine_network.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Lets unique_ptr call Release instead of delete on the core's iterator, so LoadFromCore releases
// it on every exit, including the break on a null adapter.
struct IteratorReleaser {
  void operator()(HvxFire::INetworkAdapterIterator* iterator) const { iterator->Release(); }
};

// The address bytes in memory as an IP Helper address (network order in memory).
IPAddr AsIpAddr(DWORD hostOrder) {
  // Example: 0x0A000001 becomes the bytes 0A 00 00 01, and memcpy keeps that byte order in memory,
  // which is how IPAddr and MIB_IPNETROW::dwAddr hold an address on any host.
  const BYTE bytes[4] = {static_cast<BYTE>(hostOrder >> 24), static_cast<BYTE>(hostOrder >> 16),
                         static_cast<BYTE>(hostOrder >> 8), static_cast<BYTE>(hostOrder)};
  IPAddr address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

// A dotted IPv4 text as a core address; version 0 when it is not one.
FireAddress ParseAddress(const char* text) {
  BYTE bytes[4];
  if (!plat::net::ParseIPv4(text, bytes)) return FireAddress{};
  return MakeFireAddress(4, {bytes[0], bytes[1], bytes[2], bytes[3]});
}

// 32 minus the trailing zero bits of a mask in host order.
BYTE PrefixLength(DWORD mask) {
  BYTE zeros = 0;
  while (zeros < 32 && (mask & (1u << zeros)) == 0) ++zeros;
  return static_cast<BYTE>(32 - zeros);
}

}  // namespace

std::vector<std::unique_ptr<CPtxNetworkAdapter>> CPtxNetworkInfo::CopyAdapters() {
  Fennrock::CSectionLock guard(m_lock.Get());
  std::vector<std::unique_ptr<CPtxNetworkAdapter>> copies;
  // Copies are made under the lock, so the caller may keep using them after later commits replace
  // m_current.
  for (const auto& adapter : m_current) copies.push_back(std::make_unique<CPtxNetworkAdapter>(adapter));
  return copies;
}

// ---- Building --------------------------------------------------------------------------------

void CPtxNetworkInfo::LoadFromCore(HvxFire::IIpConfigChanged* ipConfig) {
  AdapterList built;
  // A null ipConfig or a stopped engine leaves built empty, which sends the build to the system
  // table below.
  if (ipConfig != nullptr && m_owner.IsEngineRunning()) {
    const std::unique_ptr<HvxFire::INetworkAdapterIterator, IteratorReleaser> iterator(
        ipConfig->GetNetworkAdapterIterator());
    const DWORD count = iterator != nullptr ? iterator->GetAdapterCount() : 0;
    // Rechecking the engine per adapter lets shutdown cut the build short; the adapters read so
    // far are still used.
    for (DWORD index = 0; index < count && m_owner.IsEngineRunning(); ++index) {
      HvxFire::INetworkAdapterInfo* info = iterator->GetNextAdapter();
      if (info == nullptr) {
        Log(4, u"[NETMON] INetworkAdapterIterator::GetNextAdapter returned NULL when processing adapter %d of %d",
            index + 1, count);
        break;
      }
      built.push_back(ReadCoreAdapter(info, index, count));
    }
  }
  // The system's adapters are appended to whatever the core gave, only when none of those has an
  // IPv4 address.
  if (!HasUsable(built)) BuildFromSystem(built);
  // Only this thread builds: the lock is taken to hand the list over.
  Fennrock::CSectionLock guard(m_lock.Get());
  // Replaces m_new wholesale, dropping anything LoadFromSystem or SetNewAdapters left there.
  m_new = std::move(built);
  // CommitAdapters re-enters m_lock on this thread, which a Windows critical section allows.
  // Without a usable adapter, m_current keeps the previous list.
  if (HasUsableAdapter(FALSE)) CommitAdapters();
}

CPtxNetworkAdapter CPtxNetworkInfo::ReadCoreAdapter(HvxFire::INetworkAdapterInfo* info, DWORD index, DWORD count) {
  CPtxNetworkAdapter adapter;
  ReadGateways(info, index, adapter);
  // The ARP cache and ARP requests are used only when the core gave no link-layer address for an
  // IPv4 gateway.
  if (adapter.gatewayMacLength == 0 && adapter.gateway.version == 4) {
    adapter.gatewayMacLength = ResolveMacAddress(adapter.GatewayIp(), adapter.gatewayMac, TRUE);
    adapter.NormalizeMacLength();
  }
  ReadAddresses(info, adapter);
  // With a gateway, its address alone decides isPrivate. Without one, any private own address
  // marks the adapter private, and the flag is never cleared here.
  if (adapter.GatewayIp() != 0) {
    adapter.isPrivate = FireAddressIsPrivate(&adapter.gateway) ? TRUE : FALSE;
  } else {
    for (const AdapterAddress& entry : adapter.addresses) {
      FireAddress address{};
      address.version = entry.kind;
      std::memcpy(address.address, entry.address.address, sizeof address.address);
      if (FireAddressIsPrivate(&address)) adapter.isPrivate = TRUE;
    }
  }
  ReadServers(info, adapter);
  adapter.medium = info->GetPhysicalMedium();
  if (info->GetName() != nullptr) adapter.name = info->GetName();
  if (info->GetDescription() != nullptr) adapter.description = info->GetDescription();
  Log(3, u"[NETMON] Adpater found(%d/%d): %s", index + 1, count, adapter.ToString());
  return adapter;
}

void CPtxNetworkInfo::ReadGateways(HvxFire::INetworkAdapterInfo* info, DWORD index, CPtxNetworkAdapter& adapter) {
  const DWORD gateways = info->GetGatewayCount();
  for (DWORD g = 0; g < gateways; ++g) {
    const FireAddress* address = info->GetGatewayAddress(g);
    if (address == nullptr) continue;
    BYTE mac[CPtxNetworkAdapter::kMaxMacLength] = {};
    DWORD length = sizeof mac;
    if (info->GetGatewayMacAddress(g, mac, &length) != FWSTATUS_SUCCESS) length = 0;
    if (address->version == 4) {
      Log(3, u"[NETMON] Gateway %d/%d of adapter %d: %s, mac (length: %d): %s", g + 1, gateways, index + 1,
          FireAddressToString(address), length, FormatMacAddress(mac, CPtxNetworkAdapter::kMaxMacLength));
    }
    // The first gateway, or one with a link-layer address over one without.
    const bool none = adapter.gateway.version != 4 && adapter.gateway.version != 6;
    // Takes this gateway when none is chosen yet, or when the chosen one has no MAC and this one
    // has. Example: gateway A without a MAC, then B with one, ends with B. The loop stops once the
    // chosen gateway's normalized length is non-zero.
    if (!none && !(length != 0 && adapter.gatewayMacLength == 0)) continue;
    adapter.gateway = *address;
    std::memcpy(adapter.gatewayMac, mac, sizeof mac);
    adapter.gatewayMacLength = length;
    if (adapter.NormalizeMacLength() != 0) break;
  }
}

void CPtxNetworkInfo::ReadAddresses(HvxFire::INetworkAdapterInfo* info, CPtxNetworkAdapter& adapter) {
  const DWORD expected = info->GetIpAddressCount();
  // With no addresses, the list is never requested.
  if (expected == 0) return;
  DWORD count = 0;
  const FireAddress* list = nullptr;
  const FWSTATUS status = info->GetIpAddressList(&count, &list);
  // Any disagreement drops every address of the adapter rather than keeping a partial list.
  if (status != FWSTATUS_SUCCESS || count != expected || list == nullptr) {
    Log(1,
        u"[NETMON] INetworkAdapterInfo::GetIpAddressList returned error %d or count returned doesn't match: "
        u"GetIpAddressCount=%d and GetIpAddressList=%d",
        status, expected, count);
    return;
  }
  for (DWORD i = 0; i < count; ++i) {
    // The core's mask record: the prefix length first, an IPv4 mask in bytes 8 to 11.
    const FireAddress* mask = info->GetIpAddressMask(i);
    const BYTE prefix = mask != nullptr ? mask->address[0] : 0;
    // A missing mask record gives prefix 0 and mask 0. The address is still added, but IPv4Roles
    // then makes no subnet entry for it.
    const DWORD ipv4Mask = mask != nullptr && list[i].version == 4 ? IPv4HostOrder(mask->address + 8) : 0;
    adapter.AddAddress(list[i], ipv4Mask, prefix);
  }
}

void CPtxNetworkInfo::ReadServers(HvxFire::INetworkAdapterInfo* info, CPtxNetworkAdapter& adapter) {
  BYTE enabled = 0;
  ULONGLONG value = 0;
  FireAddress server{};
  const FWSTATUS dhcp = info->GetDhcpServer(&enabled, &value, &server);
  // On a DHCP failure the adapter keeps its default DHCP fields, and the DNS list is still read.
  if (dhcp != FWSTATUS_SUCCESS) {
    Log(1, u"[NETMON] INetworkAdapterInfo::GetDhcpServer returned error: %d", dhcp);
  } else {
    adapter.dhcpEnabled = enabled;
    adapter.dhcpValue = value;
    adapter.dhcpServer = server;
  }
  DWORD count = 0;
  const FireAddress* servers = nullptr;
  const FWSTATUS dns = info->GetDnsServerList(&count, &servers);
  if (dns != FWSTATUS_SUCCESS || count == 0 || servers == nullptr) {
    Log(1, u"[NETMON] INetworkAdapterInfo::GetDnsServerList returned error %d or DNS server count is %d", dns, count);
    return;
  }
  // Copies the servers into the adapter rather than keeping the core's pointer.
  adapter.dnsServers.assign(servers, servers + count);
}

void CPtxNetworkInfo::LoadFromSystem() {
  AdapterList built;
  BuildFromSystem(built);
  Fennrock::CSectionLock guard(m_lock.Get());
  // Appends without committing; CommitAdapters must follow for readers to see these adapters.
  for (CPtxNetworkAdapter& adapter : built) m_new.push_back(std::move(adapter));
}

void CPtxNetworkInfo::BuildFromSystem(AdapterList& list) {
  if (!m_owner.IsEngineRunning()) return;
  ULONG size = 0;
  // A first call with no buffer only asks the size. Any other result, or size 0, means there are
  // no adapters to read.
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return;
  // Pointer-aligned storage for the chained records.
  std::vector<void*> buffer((size + sizeof(void*) - 1) / sizeof(void*));
  auto* table = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data());
  if (GetAdaptersInfo(table, &size) != NO_ERROR) return;
  for (const IP_ADAPTER_INFO* entry = table; entry != nullptr; entry = entry->Next) {
    std::u16string text = plat::FormatW(u"Gateway=%hs", entry->GatewayList.IpAddress.String);
    const FireAddress gateway = ParseAddress(entry->GatewayList.IpAddress.String);
    // Only the first gateway string of each adapter is read. An adapter without an IPv4 gateway,
    // or whose gateway is all zeros, is skipped.
    if (gateway.version != 4 || FireAddressIsZero(&gateway)) continue;
    CPtxNetworkAdapter adapter;
    adapter.gateway = gateway;
    adapter.isPrivate = FireAddressIsPrivate(&gateway) ? TRUE : FALSE;
    adapter.name = plat::MultiByteToWide(entry->AdapterName);
    adapter.description = plat::MultiByteToWide(entry->Description);
    bool matched = false;
    for (const IP_ADDR_STRING* address = &entry->IpAddressList; address != nullptr && !matched;
         address = address->Next) {
      text += plat::FormatW(u", IP=%hs/%hs", address->IpAddress.String, address->IpMask.String);
      const FireAddress own = ParseAddress(address->IpAddress.String);
      const FireAddress mask = ParseAddress(address->IpMask.String);
      if (own.version != 4 || mask.version != 4) continue;
      const DWORD maskValue = IPv4HostOrder(mask.address);
      if ((IPv4HostOrder(own.address) & maskValue) != (adapter.GatewayIp() & maskValue)) continue;
      adapter.AddAddress(own, maskValue, PrefixLength(maskValue));
      matched = true;
    }
    Log(3, u"[NETMON] GetAdaptersInfo returned: %s", text);
    // An adapter with no address on its gateway's subnet is logged but not kept.
    if (!matched) continue;
    if (m_owner.IsEngineRunning()) {
      // Probing is allowed here, so one adapter can wait through up to kMaxArpRequests ARP
      // requests.
      adapter.gatewayMacLength = ResolveMacAddress(adapter.GatewayIp(), adapter.gatewayMac, TRUE);
      adapter.NormalizeMacLength();
    }
    Log(3, u"[NETMON] Adapter found: %s", adapter.ToString());
    list.push_back(std::move(adapter));
  }
}

// ---- The lists -----------------------------------------------------------------------------------

void CPtxNetworkInfo::SetNewAdapters(std::vector<CPtxNetworkAdapter> adapters) {
  Fennrock::CSectionLock guard(m_lock.Get());
  m_new = std::move(adapters);
}

void CPtxNetworkInfo::CommitAdapters() {
  Fennrock::CSectionLock guard(m_lock.Get());
  m_current = std::move(m_new);
  // Clearing after the move leaves m_new empty in a defined state. Rebuilding the roles under the
  // same lock keeps readers from pairing the new list with old roles.
  m_new.clear();
  m_ipv4Roles = IPv4Roles(m_current);
}

CPtxNetworkInfo::RoleTable CPtxNetworkInfo::IPv4Roles(const AdapterList& adapters) {
  // Every entry first, alike ones merged.
  std::vector<std::pair<DWORD, DWORD>> single;  // address, roles
  RoleTable table;
  auto add = [&](DWORD value, DWORD mask, DWORD roles) {
    // An all-ones mask marks an exact address. A repeat ORs its roles in, so an address that is
    // both a host and a DNS server gets both bits.
    if (mask == 0xFFFFFFFF) {
      const auto found = std::find_if(single.begin(), single.end(), [&](const auto& e) { return e.first == value; });
      if (found != single.end()) {
        found->second |= roles;
      } else {
        single.emplace_back(value, roles);
      }
      return;
    }
    // Subnets merge only when both the masked value and the mask are equal.
    for (std::size_t i = 0; i < table.subnetValues.size(); ++i) {
      if (table.subnetValues[i] == (value & mask) && table.subnetMasks[i] == mask) {
        table.subnetRoles[i] |= roles;
        return;
      }
    }
    table.subnetValues.push_back(value & mask);
    table.subnetMasks.push_back(mask);
    table.subnetRoles.push_back(roles);
  };
  auto addServer = [&](const FireAddress& server, DWORD role) {
    if (server.version == 4) add(IPv4HostOrder(server.address), 0xFFFFFFFF, role);
  };
  for (const CPtxNetworkAdapter& adapter : adapters) {
    // When masks and addresses differ in length, their pairing is not trusted, and no subnet
    // entries are made for that adapter.
    const bool masked = adapter.addresses.size() == adapter.masks.size();
    for (std::size_t i = 0; i < adapter.addresses.size(); ++i) {
      if (adapter.addresses[i].kind != 4) continue;
      const DWORD own = IPv4HostOrder(adapter.addresses[i].address.address);
      add(own, 0xFFFFFFFF, kAddressRoleHost);
      // A zero mask would match every address, so it adds no subnet.
      if (masked && adapter.masks[i] != 0) add(own, adapter.masks[i], kAddressRoleLan);
    }
    for (const FireAddress& dns : adapter.dnsServers) addServer(dns, kAddressRoleDns);
    addServer(adapter.dhcpServer, kAddressRoleDhcp);
    addServer(adapter.gateway, kAddressRoleGateway);
  }
  int bits = 3;
  while ((std::size_t{1} << bits) < 2 * single.size()) ++bits;
  table.addresses.resize(std::size_t{1} << bits);
  table.shift = 32 - bits;
  // The singles are already distinct, so each lands in its own free slot.
  for (const auto& [address, roles] : single) table.addresses[table.SlotOf(address)] = {address, roles};
  return table;
}

DWORD CPtxNetworkInfo::RoleTable::RolesOf(DWORD address) const {
  // A table with no slots, as before the first commit, skips the probe; SlotOf would index size
  // minus 1 there. An empty slot holds roles 0, so a miss adds nothing.
  DWORD roles = addresses.empty() ? 0 : addresses[SlotOf(address)].roles;
  const std::size_t count = subnetValues.size();
  // Every subnet is checked, so roles from overlapping subnets combine.
  for (std::size_t i = 0; i < count; ++i) roles |= (address & subnetMasks[i]) == subnetValues[i] ? subnetRoles[i] : 0;
  return roles;
}

DWORD CPtxNetworkInfo::GetAdapterCount() {
  Fennrock::CSectionLock guard(m_lock.Get());
  return static_cast<DWORD>(m_current.size());
}

bool CPtxNetworkInfo::HasUsable(const AdapterList& list) {
  return std::any_of(list.begin(), list.end(), [](const CPtxNetworkAdapter& a) { return a.HasIPv4Address(0); });
}

BOOL CPtxNetworkInfo::HasUsableAdapter(BOOL current) {
  Fennrock::CSectionLock guard(m_lock.Get());
  return HasUsable(current ? m_current : m_new) ? TRUE : FALSE;
}

DWORD CPtxNetworkInfo::IsInLocalSubnet(const FireAddress& address) {
  DWORD roles = 0;
  if (address.version == 4) {
    const DWORD ipv4 = IPv4HostOrder(address.address);
    Fennrock::CSectionLock guard(m_lock.Get());
    // IPv4 uses the precomputed table; other versions fall through to a scan of every current
    // adapter.
    return m_ipv4Roles.RolesOf(ipv4);
  }
  Fennrock::CSectionLock guard(m_lock.Get());
  for (const CPtxNetworkAdapter& adapter : m_current) roles |= adapter.IsInSubnet(address);
  return roles;
}

// ---- Link-layer addresses --------------------------------------------------------------------

DWORD CPtxNetworkInfo::ResolveMacAddress(DWORD ipv4, BYTE* mac, BOOL mayProbe) {
  if (mac == nullptr || ipv4 == 0 || !m_owner.IsEngineRunning()) return 0;
  // Converted so it compares directly with the table's dwAddr in memory order.
  const IPAddr wanted = AsIpAddr(ipv4);
  ULONG size = 0;
  if (GetIpNetTable(nullptr, &size, FALSE) == ERROR_INSUFFICIENT_BUFFER && size != 0) {
    std::vector<void*> buffer((size + sizeof(void*) - 1) / sizeof(void*));
    auto* table = reinterpret_cast<PMIB_IPNETTABLE>(buffer.data());
    if (GetIpNetTable(table, &size, FALSE) == NO_ERROR) {
      const MIB_IPNETROW* rows = table->table;
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        // Rows with no link-layer address are skipped, and the first row that has one wins.
        if (rows[i].dwAddr != wanted || rows[i].dwPhysAddrLen == 0) continue;
        // Clamped so that no more than kMaxMacLength bytes are written to mac.
        const DWORD length = std::min<DWORD>(rows[i].dwPhysAddrLen, CPtxNetworkAdapter::kMaxMacLength);
        std::memcpy(mac, rows[i].bPhysAddr, length);
        return length;
      }
    }
  }
  // Each SendARP blocks. The loop ends on an answer, after kMaxArpRequests tries, or once the
  // engine stops.
  for (int request = 0; mayProbe && request < kMaxArpRequests && m_owner.IsEngineRunning(); ++request) {
    BYTE answer[CPtxNetworkAdapter::kMaxMacLength] = {};
    ULONG length = sizeof answer;
    if (SendARP(wanted, 0, answer, &length) == NO_ERROR && length != 0) {
      length = std::min<ULONG>(length, CPtxNetworkAdapter::kMaxMacLength);
      std::memcpy(mac, answer, length);
      return length;
    }
  }
  return 0;
}
