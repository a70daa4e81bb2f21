// CConnectionInfo: the machine's IPv4 adapters as the trusted and banned address list
// shows network rules keyed by a gateway's MAC address: per adapter id ("{GUID}" in upper
// case) its description, address range and gateway MAC text, looked up by gateway MAC.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace uishim {

struct ConnectionInfoRecord {
  std::u16string adapterId;       // the map's key
  std::u16string connectionName;  // the connections folder's name of the adapter
  std::u16string description;
  std::u16string networkName;     // the Network List Manager's name of its network
  std::u16string gatewayMac;      // upper-case hexadecimal, no separators
  std::u16string addressRange;    // "first-last" of the adapter's subnet
  bool wireless = false;
};

using AdapterMap = std::map<std::u16string, ConnectionInfoRecord>;

class CConnectionInfo {
 public:
  // The adapters of GetAdaptersInfo (asked with 704 bytes first, then the size it
  // wants) with their descriptions, ranges and gateway MACs, stored (or replacing what
  // is stored) under their ids. False, logged, when the list cannot be had.
  static bool LoadAdapters(AdapterMap& map);

  // Copies of the records whose gateway MAC text is not empty and equals `mac` ignoring
  // case, in the map's order; whether there was one. A null text finds nothing.
  bool FindByGatewayMac(LPCWSTR mac, std::vector<ConnectionInfoRecord>& found) const;

  // "a AND m" and "(NOT m) OR (a AND m)" of the address and mask texts (an empty address
  // counts 0, an empty mask all ones), joined by a hyphen.
  static std::u16string FormatAddressRange(const std::string& address, const std::string& mask);
  // The MAC of the gateway as an ARP request from the adapter's address answers it,
  // "%.2X" per byte; empty (and logged) when nobody answers.
  static std::u16string GetGatewayMacText(const std::string& gateway, const std::string& adapterAddress);

  bool loaded = false;
  AdapterMap adapters;
};

}  // namespace uishim
