// One IP rule of the settings (element "ip"): an address range, optionally bound to a
// link-layer address, with its network type (trusted, banned ...).
#pragma once

#include "shared/net/address_record.h"
#include "shared/settings/ptx_settings_defs.h"
#include "shared/settings/ptx_xml_attrs.h"

#include <windows.h>

#include <array>
#include <string>

using IpRuleId = std::array<BYTE, 16>;

inline constexpr ULONGLONG kIpRuleNeverExpires = ~0ull;
inline constexpr DWORD kMaxMacLength = 8;

class CPTXIPRule : public CPTXXMLAttrs {
 public:
  // Enabled, Public, never expiring, no link-layer address, prefix length 128, every
  // other number 0, addresses zero, texts empty.
  CPTXIPRule() = default;
  CPTXIPRule(const CPTXIPRule&) = default;
  CPTXIPRule& operator=(const CPTXIPRule&) = default;

  // Recomputes `ruleId` and returns it: bytes 0-3 the first four bytes of the from
  // address, 4-5 its family (little-endian), 6 and 7 bytes 5 and 1 of the link-layer
  // address, 8-15 the first eight bytes of the to address.
  const IpRuleId& GetRuleId();
  // The same link-layer address and family, and the same from and to addresses (their
  // first four bytes for IPv4); false for families other than IPv4 and IPv6.
  bool IsSameRange(const CPTXIPRule& other) const;
  // IPv4: from <= address <= to as numbers; IPv6: the address equals from.
  bool Contains(const AddressRecord& address) const;
  // "Type:%s, From:%s, To:%s, MAC:%s, Desc:%s, SQ:%d, Expiration file time:%I64u".
  std::u16string ToString() const;
  // The address texts from the records ("/" and the prefix length after an IPv6
  // address), the mac text from the link-layer bytes.
  void UpdateTextFields();
  // The records from the texts (numeric addresses only; a text that does not parse
  // gives a zero record), the link-layer bytes from the mac text, and `ruleId`.
  void ParseTextFields();

  // Fills the rule from an "ip" element: its attributes, then ParseTextFields. A number
  // that cannot be read raises a _com_error.
  void ReadXml(pugi::xml_node element);
  // Writes the rule's attributes on the "ip" element the writer has started.
  void WriteXml(CXmlTextWriter& writer) const;

  LONG enabled = 1;
  AddressRecord fromAddress{};
  AddressRecord toAddress{};
  ULONGLONG expiration = kIpRuleNeverExpires;  // a file time
  double dateModified = 0.0;                   // automation date, local time
  std::u16string description;
  LONG autoCreated = 0;
  DWORD accessLevel = NETWORK_TYPE_PUBLIC;
  BYTE macBytes[kMaxMacLength] = {};
  DWORD macLength = 0;  // 0: no link-layer address
  LONG ipv6PrefixLength = 128;
  DWORD sqFlag = 0;
  std::u16string appPath;
  LONGLONG sqDateAccess = 0;
  USHORT sqPortRemote = 0;
  USHORT sqPortLocal = 0;
  BYTE sqProtocol = 0;
  LONG sqIncoming = 0;
  AddressRecord localAddress{};
  std::u16string fromText;
  std::u16string toText;
  std::u16string localText;
  std::u16string macText;
  IpRuleId ruleId{};
  std::u16string connectionName;
  std::u16string adapterDescription;
  std::u16string networkName;
  std::u16string domain;

 protected:
  std::span<const KnownAttribute> KnownAttributes() const override;
};
