// The IP Helper calls as this platform layer provides them: the machine's adapter table,
// its ARP table and ARP requests, over the machine root's network state
// (net/machine_network.h). Records have their home layout; IPv4 addresses (IPAddr) hold
// their four bytes in network order in memory.
#pragma once

#include <win32/base/types.h>

#include <ctime>

using IPAddr = ULONG;

#define MAX_ADAPTER_NAME_LENGTH 256
#define MAX_ADAPTER_DESCRIPTION_LENGTH 128
#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define MAXLEN_PHYSADDR 8

#define MIB_IF_TYPE_OTHER 1
#define MIB_IF_TYPE_ETHERNET 6
#define IF_TYPE_IEEE80211 71

struct IP_ADDRESS_STRING {
  char String[4 * 4];
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

// One address of a list, dotted text; the next in the list, or null.
struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
};
using PIP_ADDR_STRING = IP_ADDR_STRING*;

// One adapter of the table; the next, or null. Texts are ANSI (the thread's code page).
struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  PIP_ADDR_STRING CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  time_t LeaseObtained;
  time_t LeaseExpires;
};
using PIP_ADAPTER_INFO = IP_ADAPTER_INFO*;

#define MIB_IPNET_TYPE_OTHER 1
#define MIB_IPNET_TYPE_INVALID 2
#define MIB_IPNET_TYPE_DYNAMIC 3
#define MIB_IPNET_TYPE_STATIC 4

struct MIB_IPNETROW {
  DWORD dwIndex;
  DWORD dwPhysAddrLen;
  BYTE bPhysAddr[MAXLEN_PHYSADDR];
  DWORD dwAddr;
  DWORD dwType;
};

struct MIB_IPNETTABLE {
  DWORD dwNumEntries;
  MIB_IPNETROW table[1];
};
using PMIB_IPNETTABLE = MIB_IPNETTABLE*;

// The adapters with an IPv4 configuration, chained in the caller's buffer of `*size`
// bytes. ERROR_BUFFER_OVERFLOW with the size needed when the buffer is null or short,
// ERROR_NO_DATA when the machine has no adapter, ERROR_INVALID_PARAMETER for a null size.
ULONG GetAdaptersInfo(PIP_ADAPTER_INFO info, PULONG size);

// The ARP table: the neighbours whose link-layer address the machine holds, sorted by
// address when `order` is set. ERROR_INSUFFICIENT_BUFFER with the size needed when the
// buffer is null or short, ERROR_NO_DATA for an empty table, ERROR_INVALID_PARAMETER for
// a null size.
DWORD GetIpNetTable(PMIB_IPNETTABLE table, PULONG size, BOOL order);

// Asks the neighbour `destination` for its link-layer address: an answer fills `mac`
// (`*length` bytes, at least 6) and enters the ARP table; no answer comes within
// kSendArpTimeoutMs of the platform clock, then ERROR_BAD_NET_NAME. ERROR_INVALID_PARAMETER
// for a null buffer or length or the address 0, ERROR_BUFFER_OVERFLOW for a buffer too
// short.
DWORD SendARP(IPAddr destination, IPAddr source, PVOID mac, PULONG length);

namespace plat::net {

// What an unanswered ARP request costs (three tries a second apart).
inline constexpr DWORD kSendArpTimeoutMs = 3000;

}  // namespace plat::net
