// CPtxNetworkAdapter: one network adapter as the engine knows it - its gateway with the
// gateway's link-layer address, its addresses with their masks, its name and description.
#pragma once

#include "shared/net/address_record.h"

#include <hvxfire/hvxfire.h>
#include <windows.h>

#include <string>
#include <vector>

// One address of an adapter; kind 4 is an IPv4 address, 6 an IPv6 one.
struct AdapterAddress {
  DWORD kind = 0;
  AddressRecord address{};
};
static_assert(sizeof(AdapterAddress) == 24);

class CPtxNetworkAdapter {
 public:
  static constexpr DWORD kMaxMacLength = 8;

  // The adapter as the firewall core describes it.
  static CPtxNetworkAdapter FromCore(HvxFire::INetworkAdapterInfo* info);

  // Enabled with an IPv4 address whose mask is neither 0 nor 255.255.255.255.
  bool HasIPv4Address(DWORD flags = 0) const;
  // The first and last address of the IPv4 subnet (host order); false without an IPv4
  // address and mask.
  bool GetSubnetRange(DWORD& first, DWORD& last) const;
  // The IPv4 address (host order) lies in the subnet.
  bool IsInSubnet(DWORD address) const;

  bool enabled = true;
  DWORD gatewayIp = 0;  // host order
  BYTE gatewayMac[kMaxMacLength] = {};
  DWORD gatewayMacLength = 0;
  std::vector<AdapterAddress> addresses;
  std::vector<DWORD> masks;  // per address; IPv4 masks in host order, 0 for the others
  std::u16string name;
  std::u16string description;

 private:
  // The index of the IPv4 address; -1 when none.
  int IPv4Index() const;
};

// "[HOST]" (1), "[LAN]" (2), "[DNS]" (4), "[DHCP]" (8), "[GATEWAY]" (0x10), for the bits present.
std::u16string FormatAdapterAddressTags(DWORD roles);
