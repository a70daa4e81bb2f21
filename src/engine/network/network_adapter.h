// CPtxNetworkAdapter: one network adapter as the engine knows it - its gateway with the
// gateway's link-layer address, whether it sits on a private network, its addresses with
// their masks and prefix lengths, its DHCP and DNS servers, its medium, its name and
// description - and the roles an address plays for it.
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

// Roles of an address for an adapter (IsInSubnet), as FormatAdapterAddressTags names them.
inline constexpr DWORD kAddressRoleHost = 0x01;
inline constexpr DWORD kAddressRoleLan = 0x02;
inline constexpr DWORD kAddressRoleDns = 0x04;
inline constexpr DWORD kAddressRoleDhcp = 0x08;
inline constexpr DWORD kAddressRoleGateway = 0x10;

class CPtxNetworkAdapter {
 public:
  static constexpr DWORD kMaxMacLength = 8;

  CPtxNetworkAdapter() = default;
  CPtxNetworkAdapter(const CPtxNetworkAdapter&) = default;
  CPtxNetworkAdapter(CPtxNetworkAdapter&&) = default;
  CPtxNetworkAdapter& operator=(const CPtxNetworkAdapter&) = default;
  CPtxNetworkAdapter& operator=(CPtxNetworkAdapter&&) = default;
  virtual ~CPtxNetworkAdapter() = default;

  // The gateway's IPv4 address in host order; 0 when the gateway is not IPv4.
  DWORD GatewayIp() const;
  // Sets the gateway to an IPv4 address given in host order.
  void SetGatewayIp(DWORD hostOrder);
  // Appends an address with its mask (host order; 0 for IPv6) and prefix length.
  void AddAddress(const FireAddress& address, DWORD mask, BYTE prefixLength);

  // A private adapter with an IPv4 address (not 0) whose mask is neither 0 nor
  // 255.255.255.255; with `gatewayCondition` also a gateway MAC and a non-zero IPv4
  // gateway.
  bool HasIPv4Address(DWORD gatewayCondition = 0) const;
  // The first and last address (host order) of the IPv4 subnet: the gateway (else the
  // first IPv4 address) under the first IPv4 address's mask; false without a base or mask.
  bool GetSubnetRange(DWORD& first, DWORD& last) const;
  // The roles of the address for this adapter (kAddressRole*); 0 for none.
  DWORD IsInSubnet(const FireAddress& address) const;
  // All-zero MAC bytes make the length 0; a length of 1 to 5 becomes 6. The length.
  DWORD NormalizeMacLength();
  // "Gateway:..., MAC(length=...):..., Private:..." with the addresses, DHCP, DNS, medium,
  // name and description, for logs.
  std::u16string ToString() const;

  FireAddress gateway{};
  BYTE gatewayMac[kMaxMacLength] = {};
  DWORD gatewayMacLength = 0;
  BOOL isPrivate = FALSE;
  std::vector<AdapterAddress> addresses;
  std::vector<DWORD> masks;     // per address; IPv4 masks in host order, 0 for the others
  std::vector<BYTE> prefixes;   // per address, the prefix length
  BYTE dhcpEnabled = 0;
  ULONGLONG dhcpValue = 0;      // as the core reports it
  FireAddress dhcpServer{};
  std::vector<FireAddress> dnsServers;
  DWORD medium = FW_PHYSICAL_MEDIUM_INVALID;
  std::u16string name;
  std::u16string description;
};

// The four bytes of an IPv4 address (network order) as a number in host order.
inline DWORD IPv4HostOrder(const BYTE* bytes) {
  return static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 | static_cast<DWORD>(bytes[2]) << 8 |
         bytes[3];
}

// "[HOST]" (1), "[LAN]" (2), "[DNS]" (4), "[DHCP]" (8), "[GATEWAY]" (0x10), for the bits present.
std::u16string FormatAdapterAddressTags(DWORD roles);
