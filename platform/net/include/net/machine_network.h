// The machine's network state, one record per machine root: its adapters (what the IP
// Helper's adapter table gives), its neighbours on the local links (the ARP table and
// who answers an ARP request) and the networks it is connected to (what the Network
// List Manager enumerates, with the adapters that connect each), and per adapter whether
// it is wireless (the WLAN API's interfaces) and its connection's name (the network
// connections folder). Kept in "platform/network.conf" below the root, written
// whole; a machine without the file has none of them. Later needs extend this record.
#pragma once

#include <win32/base/guid.h>
#include <win32/base/types.h>

#include <string>
#include <vector>

namespace plat::net {

// One IPv4 address of an adapter with its mask, as dotted texts.
struct AddressWithMask {
  std::string address;
  std::string mask;

  bool operator==(const AddressWithMask&) const = default;
};

struct AdapterRecord {
  std::string name;         // the adapter's name ("{GUID}" at home)
  std::string description;  // ANSI text
  std::vector<BYTE> mac;    // at most 8 bytes
  DWORD index = 0;
  UINT type = 6;  // MIB_IF_TYPE_ETHERNET
  bool dhcpEnabled = false;
  std::string dhcpServer;
  std::vector<AddressWithMask> addresses;
  std::vector<std::string> gateways;  // dotted texts; none gives "0.0.0.0"
  bool wireless = false;
  std::u16string connectionName;

  bool operator==(const AdapterRecord&) const = default;
};

// A neighbour answers ARP requests; a cached one is in the ARP table already.
struct Neighbour {
  std::string address;   // dotted text
  std::vector<BYTE> mac;  // at most 8 bytes
  bool cached = false;

  bool operator==(const Neighbour&) const = default;
};

struct ConnectedNetwork {
  GUID id{};
  std::u16string name;
  std::vector<GUID> adapters;  // the adapters connected to it

  bool operator==(const ConnectedNetwork&) const = default;
};

struct MachineNetwork {
  std::vector<AdapterRecord> adapters;
  std::vector<Neighbour> neighbours;
  std::vector<ConnectedNetwork> networks;

  bool operator==(const MachineNetwork&) const = default;
};

// The current machine root's state; empty when none was written (or it does not read).
MachineNetwork ReadMachineNetwork();
// Replaces the state; false when it cannot be written (the old one stays).
bool WriteMachineNetwork(const MachineNetwork& network);

// The four bytes of a dotted IPv4 text in network order; false when it is not one.
bool ParseIPv4(const std::string& text, BYTE (&bytes)[4]);

// The GUID an adapter's name ("{GUID}") stands for; false when it is not one.
bool AdapterGuid(const std::string& name, GUID& id);

}  // namespace plat::net
