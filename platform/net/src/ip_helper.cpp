// The IP Helper's adapter table, ARP table and ARP requests over the machine's network
// state.
#include <iphlpapi.h>
#include <net/machine_network.h>

#include <win32/kernel/lasterror.h>
#include <win32/threads/thread.h>
#include <winerror.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

using plat::net::AdapterRecord;
using plat::net::MachineNetwork;
using plat::net::Neighbour;

IPAddr AsIpAddr(const BYTE (&bytes)[4]) {
  IPAddr address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

// The address of a dotted text as IPAddr; nothing when it is not one.
std::optional<IPAddr> Address(const std::string& text) {
  BYTE bytes[4];
  if (!plat::net::ParseIPv4(text, bytes)) return std::nullopt;
  return AsIpAddr(bytes);
}

// Copies at most capacity - 1 bytes and always writes a terminating zero, so longer text is cut;
// capacity must be at least 1, and callers pass the size of a fixed array.
void CopyText(const std::string& text, char* buffer, std::size_t capacity) {
  const std::size_t length = std::min(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = 0;
}

// Fills a list whose first entry is `head` and whose further entries are taken from `spare`.
void FillList(IP_ADDR_STRING& head, const std::vector<std::pair<std::string, std::string>>& entries,
              IP_ADDR_STRING*& spare) {
  // Clearing the head first means an empty list leaves a head with empty strings and a null Next.
  std::memset(&head, 0, sizeof head);
  IP_ADDR_STRING* previous = nullptr;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Only the first entry lives in the record; each later entry takes the next spare slot and
    // advances the caller's pointer, so `spare` must have room for entries.size() - 1 slots.
    IP_ADDR_STRING* entry = i == 0 ? &head : spare++;
    std::memset(entry, 0, sizeof *entry);
    CopyText(entries[i].first, entry->IpAddress.String, sizeof entry->IpAddress.String);
    CopyText(entries[i].second, entry->IpMask.String, sizeof entry->IpMask.String);
    if (previous != nullptr) previous->Next = entry;
    previous = entry;
  }
}

std::vector<std::pair<std::string, std::string>> AddressList(const AdapterRecord& adapter) {
  std::vector<std::pair<std::string, std::string>> list;
  for (const auto& entry : adapter.addresses) list.emplace_back(entry.address, entry.mask);
  // An adapter without addresses still gets one all-zero entry, so the list is never empty and its
  // head is always filled.
  if (list.empty()) list.emplace_back("0.0.0.0", "0.0.0.0");
  return list;
}

std::vector<std::pair<std::string, std::string>> GatewayList(const AdapterRecord& adapter) {
  std::vector<std::pair<std::string, std::string>> list;
  // Each gateway is given the mask 255.255.255.255.
  for (const auto& gateway : adapter.gateways) list.emplace_back(gateway, "255.255.255.255");
  if (list.empty()) list.emplace_back("0.0.0.0", "0.0.0.0");
  return list;
}

// The extra list entries an adapter needs beyond the heads inside its record.
std::size_t ExtraEntries(const AdapterRecord& adapter) {
  // Both lists hold at least one entry, so neither subtraction can wrap; an adapter with 2
  // addresses and 1 gateway needs 1 + 0 = 1 extra entry.
  return AddressList(adapter).size() - 1 + GatewayList(adapter).size() - 1;
}

}  // namespace

// Lays out every adapter record first, then one shared pool of IP_ADDR_STRING entries for the list
// entries the records cannot hold.
ULONG GetAdaptersInfo(PIP_ADAPTER_INFO info, PULONG size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  const MachineNetwork network = plat::net::ReadMachineNetwork();
  if (network.adapters.empty()) return ERROR_NO_DATA;
  std::size_t extra = 0;
  for (const AdapterRecord& adapter : network.adapters) extra += ExtraEntries(adapter);
  // For example, two adapters where only the first has a second address need 2 *
  // sizeof(IP_ADAPTER_INFO) + 1 * sizeof(IP_ADDR_STRING) bytes.
  const std::size_t needed = network.adapters.size() * sizeof(IP_ADAPTER_INFO) + extra * sizeof(IP_ADDR_STRING);
  // A null buffer or a short size is treated as a size query: the needed size is written back and
  // the buffer is left untouched.
  if (info == nullptr || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  // The whole buffer is zeroed, so fields that are not set below read as 0.
  std::memset(info, 0, needed);
  // The pool starts just after the last record, and the FillList calls advance it in the same
  // per-adapter order that ExtraEntries counted.
  auto* spare = reinterpret_cast<IP_ADDR_STRING*>(info + network.adapters.size());
  for (std::size_t i = 0; i < network.adapters.size(); ++i) {
    const AdapterRecord& adapter = network.adapters[i];
    IP_ADAPTER_INFO& record = info[i];
    // Records are chained in the order of the state file, and the last record's Next is null.
    record.Next = i + 1 < network.adapters.size() ? &info[i + 1] : nullptr;
    record.ComboIndex = adapter.index;
    record.Index = adapter.index;
    CopyText(adapter.name, record.AdapterName, sizeof record.AdapterName);
    CopyText(adapter.description, record.Description, sizeof record.Description);
    // A MAC longer than MAX_ADAPTER_ADDRESS_LENGTH is cut to that length.
    record.AddressLength = static_cast<UINT>(std::min<std::size_t>(adapter.mac.size(), MAX_ADAPTER_ADDRESS_LENGTH));
    std::copy_n(adapter.mac.begin(), record.AddressLength, record.Address);
    record.Type = adapter.type;
    record.DhcpEnabled = adapter.dhcpEnabled ? 1 : 0;
    FillList(record.IpAddressList, AddressList(adapter), spare);
    FillList(record.GatewayList, GatewayList(adapter), spare);
    IP_ADDR_STRING* none = nullptr;
    // This list has exactly one entry, so FillList never advances the null spare pointer; the
    // server text is empty when DHCP is off.
    FillList(record.DhcpServer, {{adapter.dhcpEnabled ? adapter.dhcpServer : "", ""}}, none);
  }
  return NO_ERROR;
}

// Builds rows only for neighbours that are cached and whose address parses as IPv4; every row
// carries the first adapter's index, or 0 when there are no adapters.
DWORD GetIpNetTable(PMIB_IPNETTABLE table, PULONG size, BOOL order) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  const MachineNetwork network = plat::net::ReadMachineNetwork();
  std::vector<MIB_IPNETROW> rows;
  for (const Neighbour& neighbour : network.neighbours) {
    const auto address = Address(neighbour.address);
    if (!neighbour.cached || !address) continue;
    MIB_IPNETROW row{};
    row.dwIndex = network.adapters.empty() ? 0 : network.adapters.front().index;
    row.dwPhysAddrLen = static_cast<DWORD>(std::min<std::size_t>(neighbour.mac.size(), MAXLEN_PHYSADDR));
    std::copy_n(neighbour.mac.begin(), row.dwPhysAddrLen, row.bPhysAddr);
    row.dwAddr = *address;
    row.dwType = MIB_IPNET_TYPE_DYNAMIC;
    rows.push_back(row);
  }
  // This check comes before the size check, so with no rows even a size query gets ERROR_NO_DATA.
  if (rows.empty()) return ERROR_NO_DATA;
  if (order) {
    // By address in network order: compare the bytes as a big-endian number.
    std::sort(rows.begin(), rows.end(), [](const MIB_IPNETROW& a, const MIB_IPNETROW& b) {
      return std::memcmp(&a.dwAddr, &b.dwAddr, sizeof a.dwAddr) < 0;
    });
  }
  // The size is the table header up to its row array, plus one MIB_IPNETROW per row.
  const std::size_t needed = offsetof(MIB_IPNETTABLE, table) + rows.size() * sizeof(MIB_IPNETROW);
  if (table == nullptr || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  std::memcpy(table->table, rows.data(), rows.size() * sizeof(MIB_IPNETROW));
  return NO_ERROR;
}

// Ignores the source address. The request is answered from the neighbour list; an answered
// neighbour is marked cached and the state is written back, so it then appears in GetIpNetTable.
DWORD SendARP(IPAddr destination, IPAddr, PVOID mac, PULONG length) {
  if (mac == nullptr || length == nullptr || destination == 0) return ERROR_INVALID_PARAMETER;
  if (*length < 6) return ERROR_BUFFER_OVERFLOW;
  MachineNetwork network = plat::net::ReadMachineNetwork();
  for (Neighbour& neighbour : network.neighbours) {
    // A neighbour whose address does not parse gives an empty optional, which never equals an
    // IPAddr, so it is never matched.
    if (Address(neighbour.address) != destination || neighbour.mac.empty()) continue;
    // *length is left unchanged when the MAC does not fit.
    if (neighbour.mac.size() > *length) return ERROR_BUFFER_OVERFLOW;
    std::copy(neighbour.mac.begin(), neighbour.mac.end(), static_cast<BYTE*>(mac));
    *length = static_cast<ULONG>(neighbour.mac.size());
    if (!neighbour.cached) {
      neighbour.cached = true;
      plat::net::WriteMachineNetwork(network);
    }
    return NO_ERROR;
  }
  // When no neighbour answers, the call blocks for the full time-out before it fails.
  Sleep(plat::net::kSendArpTimeoutMs);
  return ERROR_BAD_NET_NAME;
}
