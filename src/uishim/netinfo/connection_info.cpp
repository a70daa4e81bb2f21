/*
 * Builds per-adapter network records from IP Helper. LoadAdapters walks GetAdaptersInfo's linked
 * list and, for each adapter, derives a subnet range and an ARP-resolved gateway MAC. Build lets
 * the other sources enrich the same map, and FindByGatewayMac searches that map by MAC text.
 */
#include "uishim/netinfo/connection_info.h"
#include "uishim/netinfo/netinfo_support.h"

#include "shared/logging/check_ret.h"

#include <iphlpapi.h>
#include <win32/text/codepage.h>
#include <win32/text/format.h>
#include <win32/text/utf.h>
#include <net/machine_network.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace uishim {
namespace {

constexpr ULONG kFirstAdapterBuffer = 704;

using netinfo::UpperKey;

// A dotted text as an address in network order; INADDR_NONE when it is not one.
ULONG InetAddr(const std::string& text) {
  BYTE bytes[4];
  if (!plat::net::ParseIPv4(text, bytes)) return 0xFFFFFFFFu;
  ULONG address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

// The dotted text of an address in network order.
std::u16string Dotted(ULONG address) {
  const auto* bytes = reinterpret_cast<const BYTE*>(&address);
  // Bytes are read in memory order, which for a network-order value is the dotted order.
  return plat::FormatW(u"%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

}  // namespace

std::u16string CConnectionInfo::FormatAddressRange(const std::string& address, const std::string& mask) {
  const ULONG a = address.empty() ? 0 : InetAddr(address.c_str());
  const ULONG m = mask.empty() ? 0xFFFFFFFFu : InetAddr(mask.c_str());
  return Dotted(a & m) + u"-" + Dotted(~m | (a & m));
}

std::u16string CConnectionInfo::GetGatewayMacText(const std::string& gateway, const std::string& adapterAddress) {
  BYTE mac[8];
  std::fill(std::begin(mac), std::end(mac), 0xFF);
  ULONG length = sizeof mac;
  // Eight 0xFF bytes and a length of 8 give SendARP room for a MAC, and it rewrites length to the
  // count it filled.
  const DWORD error = SendARP(InetAddr(gateway.c_str()), InetAddr(adapterAddress.c_str()), mac, &length);
  if (error != NO_ERROR) {
    CheckRetWinError(error);
    return {};
  }
  std::u16string text;
  for (ULONG i = 0; i < length && i < sizeof mac; ++i) text += plat::FormatW(u"%.2X", mac[i]);
  return text;
}

bool CConnectionInfo::LoadAdapters(AdapterMap& map) {
  ULONG size = kFirstAdapterBuffer;
  std::vector<BYTE> buffer(size);
  ULONG error = GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
  // The first call reports the needed size in size, and one retry with that size follows.
  if (error == ERROR_BUFFER_OVERFLOW) {
    buffer.assign(size, 0);
    error = GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
  }
  if (error != NO_ERROR) {
    CheckRetWinError(error);
    return false;
  }
  for (auto* adapter = reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()); adapter != nullptr; adapter = adapter->Next) {
    ConnectionInfoRecord record;
    record.adapterId = UpperKey(plat::Utf8ToUtf16(adapter->AdapterName));
    // The description is converted one ANSI byte at a time.
    for (const char* c = adapter->Description; *c != '\0'; ++c) record.description += plat::AnsiToWideChar(*c);
    record.addressRange =
        FormatAddressRange(adapter->IpAddressList.IpAddress.String, adapter->IpAddressList.IpMask.String);
    record.gatewayMac =
        GetGatewayMacText(adapter->GatewayList.IpAddress.String, adapter->IpAddressList.IpAddress.String);
    // A repeated id overwrites the earlier record.
    map[record.adapterId] = std::move(record);
  }
  return true;
}

void CConnectionInfo::Build() {
  adapters.clear();
  loaded = LoadAdapters(adapters);
  // These steps run even when LoadAdapters failed, working on the map, which is empty in that
  // case.
  MarkWirelessAdapters(adapters);
  AddConnectionName(adapters);
  AddNetworkNames(adapters);
}

bool CConnectionInfo::FindByGatewayMac(LPCWSTR mac, std::vector<ConnectionInfoRecord>& found) const {
  found.clear();
  if (adapters.empty() || mac == nullptr) return false;
  const std::u16string wanted = UpperKey(mac);
  // Both sides are upper-cased, and empty MACs are skipped, so an empty request matches nothing.
  for (const auto& [id, record] : adapters)
    if (!record.gatewayMac.empty() && UpperKey(record.gatewayMac) == wanted) found.push_back(record);
  return !found.empty();
}

}  // namespace uishim
