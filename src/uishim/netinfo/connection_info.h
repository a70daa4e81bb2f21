// CConnectionInfo: the machine's IPv4 adapters as the trusted and banned address list
// shows network rules keyed by a gateway's MAC address: per adapter id ("{GUID}" in upper
// case) its description, address range and gateway MAC text (IP Helper), whether it is
// wireless (WLAN API), its connection's name (network connections folder) and the name
// of the network it is connected to (Network List Manager), looked up by gateway MAC.
// Each source may be missing; the records then keep the other sources' texts.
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

  bool operator==(const ConnectionInfoRecord&) const = default;
};

using AdapterMap = std::map<std::u16string, ConnectionInfoRecord>;

class CConnectionInfo {
 public:
  // The adapters of GetAdaptersInfo (asked with 704 bytes first, then the size it
  // wants) with their descriptions, ranges and gateway MACs, stored (or replacing what
  // is stored) under their ids. False, logged, when the list cannot be had.
  static bool LoadAdapters(AdapterMap& map);
  // Sets the wireless flag of the records of the WLAN API's interfaces. False, logged,
  // when "Wlanapi.dll" or one of its calls is missing or the interfaces cannot be listed.
  static bool MarkWirelessAdapters(AdapterMap& map);
  // Gives the records the names of their connections in the network connections folder.
  // 0 when "netshell.dll" (or its NcFreeNetconProperties) is missing, else 1, also when
  // the connections cannot be listed (logged).
  static int AddConnectionName(AdapterMap& map);
  // Gives the records the names of the connected networks they connect to. False,
  // logged, when the Network List Manager or its networks cannot be had.
  static bool AddNetworkNames(AdapterMap& map);

  // A fresh map from all four sources in their order (LoadAdapters, MarkWirelessAdapters,
  // AddConnectionName, AddNetworkNames), the loaded flag set by LoadAdapters.
  void Build();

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
