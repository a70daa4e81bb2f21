// One system-service port rule of the settings (element "sysport"): the ports a system
// service opens, with the defaults a reset restores and the names of the matching rules
// of the operating system's firewall.
#pragma once

#include "shared/net/port_list.h"
#include "shared/settings/ptx_xml_attrs.h"

#include <windows.h>

#include <array>
#include <string>
#include <vector>

using PortRuleId = std::array<BYTE, 16>;

class CSystemServicePort : public CPTXXMLAttrs {
 public:
  CSystemServicePort() = default;
  CSystemServicePort(const CSystemServicePort&) = default;
  CSystemServicePort& operator=(const CSystemServicePort&) = delete;

  // Recompute, store and return the identifier of the TCP or UDP rule: the in-port text
  // in the ANSI code page, at most 15 characters and a zero byte; then byte 14 = 1 when
  // enabled | 2 when standard only, byte 15 'T' or 'U'.
  const PortRuleId& GetTcpRuleId();
  const PortRuleId& GetUdpRuleId();
  // Both firewall-name texts equal the other's (ignoring case), and this port's are not
  // both empty.
  bool HasSameWinFwIds(const CSystemServicePort& other) const;
  // `name` is one of `winFwIds` (ignoring case).
  bool MatchesWinFwRule(std::u16string_view name) const;
  // Enabled, standard only and the in-port texts from their defaults; the in-port lists
  // parsed again. Forward and the identifiers stay.
  void ResetToDefault();
  // Copies every field but the attribute map and the two identifiers.
  void Assign(const CSystemServicePort& other);
  // The four port texts from their lists.
  void UpdatePortStrings();

  // Fills the port from a "sysport" element: its attributes, the firewall names of
  // the running system's version (`osVersion`, major * 100 + minor), the parsed port
  // lists and the identifiers. A number that cannot be read raises a _com_error.
  void ReadXml(pugi::xml_node element, DWORD osVersion);
  // Writes the port's attributes on the "sysport" element the writer has started; the port texts as they stand.
  void WriteXml(CXmlTextWriter& writer) const;

  std::u16string name;
  std::u16string category;
  std::u16string description;  // "desc"
  std::u16string resourceId;   // "resid", a resource reference such as "name=320;"
  std::u16string tcpIn;
  std::u16string tcpOut;
  std::u16string udpIn;
  std::u16string udpOut;
  LONG standardOnly = 0;
  LONG forward = 0;
  LONG enabled = 0;  // the port is open
  PortRuleId tcpRuleId{};
  PortRuleId udpRuleId{};
  DWORD udpTracking = 0;
  LONG enabledDefault = 0;
  LONG standardOnlyDefault = 0;
  LONG forwardDefault = 0;
  std::u16string tcpInDefault;
  std::u16string udpInDefault;
  std::u16string winFwIdXp;     // "winfwidxp": firewall rule names separated by ";"
  std::u16string winFwIdVista;  // "winfwidvista"
  std::vector<std::u16string> winFwIds;
  // The lowest system version (major * 100 + minor) on which the runtime settings keep
  // the port; 0 keeps it everywhere.
  DWORD winFwSync = 0;
  CPortList tcpInPorts;
  CPortList tcpOutPorts;
  CPortList udpInPorts;
  CPortList udpOutPorts;
  bool modified = false;

 protected:
  std::span<const KnownAttribute> KnownAttributes() const override;
};
