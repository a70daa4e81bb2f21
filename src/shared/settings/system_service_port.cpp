/*
 * Maps a "sysport" element onto CSystemServicePort through a name-sorted table of attributes and
 * members. It then derives what the texts imply: the in-port defaults when they are absent, the
 * firewall names for the running system version, the parsed port lists and the two rule
 * identifiers. ResetToDefault and UpdatePortStrings keep the texts and lists in step, and Assign
 * copies fields because copy assignment is deleted.
 */
#include "shared/settings/system_service_port.h"

#include <win32/text/casefold.h>
#include <win32/text/codepage.h>

#include <algorithm>

namespace {

// Versions are major * 100 + minor, so 6.0 gives 600, while 5.1 gives 501 and picks the XP names.
constexpr DWORD kFirstVistaVersion = 600;

using P = CSystemServicePort;
constexpr KnownAttribute kServicePortAttributes[] = {
    Known<&P::category>("category"),
    Known<&P::description>("desc"),
    Known<&P::enabled>("enabled"),
    Known<&P::enabledDefault>("enableddef"),
    Known<&P::forward>("forward"),
    Known<&P::forwardDefault>("forwarddef"),
    Known<&P::modified>("modified"),
    Known<&P::name>("name"),
    Known<&P::resourceId>("resid"),
    Known<&P::standardOnly>("standardonly"),
    Known<&P::standardOnlyDefault>("standardonlydef"),
    Known<&P::tcpIn>("tcpin"),
    Known<&P::tcpInDefault>("tcpindef"),
    Known<&P::tcpOut>("tcpout"),
    Known<&P::udpIn>("udpin"),
    Known<&P::udpInDefault>("udpindef"),
    Known<&P::udpOut>("udpout"),
    Known<&P::udpTracking>("udptracking"),
    Known<&P::winFwIdVista>("winfwidvista"),
    Known<&P::winFwIdXp>("winfwidxp"),
    Known<&P::winFwSync>("winfwsync"),
};
// The table must stay sorted by name. Each attribute's index in it is the bit that attribute gets
// in the mask ReadAttributes returns.
static_assert(IsSortedByName(kServicePortAttributes));
// In the table as it stands, "tcpindef" has index 12 and "udpindef" index 15, so the masks are
// 0x1000 and 0x8000; they follow any change to the table.
constexpr ULONGLONG kTcpInDefault = 1ull << IndexOf(kServicePortAttributes, "tcpindef");
constexpr ULONGLONG kUdpInDefault = 1ull << IndexOf(kServicePortAttributes, "udpindef");

// The names between ";", white space around each trimmed, up to the first empty one.
std::vector<std::u16string> SplitNames(std::u16string_view text) {
  constexpr std::u16string_view kBlank = u" \t\r\n";
  std::vector<std::u16string> names;
  // Trace: " a ; b;;c" gives "a" and "b", and the empty part between the two semicolons stops the
  // loop before "c". An empty text, or one ending in ";", stops on its empty last part.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(u';', start), text.size());
    std::u16string_view name = text.substr(start, end - start);
    const std::size_t first = name.find_first_not_of(kBlank);
    if (first == std::u16string_view::npos) break;
    name = name.substr(first, name.find_last_not_of(kBlank) - first + 1);
    names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

void ComputeRuleId(PortRuleId& id, std::u16string_view inPorts, LONG enabled, LONG standardOnly, char protocol) {
  id = {};
  const std::string ansi = plat::WideToMultiByte(inPorts, CP_ACP);
  // Bytes past the 15th are dropped, and byte 14 is then overwritten by the flags. For example,
  // "80,443", enabled and not standard only, gives those six bytes, zeros, then 1 and 'T'.
  std::copy_n(ansi.begin(), std::min<std::size_t>(ansi.size(), 15), id.begin());
  id[14] = static_cast<BYTE>((enabled != 0 ? 1 : 0) | (standardOnly != 0 ? 2 : 0));
  id[15] = static_cast<BYTE>(protocol);
}

}  // namespace

const PortRuleId& CSystemServicePort::GetTcpRuleId() {
  ComputeRuleId(tcpRuleId, tcpIn, enabled, standardOnly, 'T');
  return tcpRuleId;
}

const PortRuleId& CSystemServicePort::GetUdpRuleId() {
  ComputeRuleId(udpRuleId, udpIn, enabled, standardOnly, 'U');
  return udpRuleId;
}

bool CSystemServicePort::HasSameWinFwIds(const CSystemServicePort& other) const {
  // Two ports that both lack firewall names never count as the same.
  if (winFwIdXp.empty() && winFwIdVista.empty()) return false;
  return plat::EqualsNoCase(winFwIdXp, other.winFwIdXp) && plat::EqualsNoCase(winFwIdVista, other.winFwIdVista);
}

bool CSystemServicePort::MatchesWinFwRule(std::u16string_view ruleName) const {
  return std::any_of(winFwIds.begin(), winFwIds.end(),
                     [ruleName](const std::u16string& id) { return plat::EqualsNoCase(id, ruleName); });
}

void CSystemServicePort::ResetToDefault() {
  enabled = enabledDefault;
  standardOnly = standardOnlyDefault;
  tcpIn = tcpInDefault;
  udpIn = udpInDefault;
  ParsePortRanges(tcpIn, tcpInPorts);
  ParsePortRanges(udpIn, udpInPorts);
}

void CSystemServicePort::Assign(const CSystemServicePort& other) {
  name = other.name;
  category = other.category;
  description = other.description;
  resourceId = other.resourceId;
  tcpIn = other.tcpIn;
  tcpOut = other.tcpOut;
  udpIn = other.udpIn;
  udpOut = other.udpOut;
  standardOnly = other.standardOnly;
  forward = other.forward;
  enabled = other.enabled;
  udpTracking = other.udpTracking;
  enabledDefault = other.enabledDefault;
  standardOnlyDefault = other.standardOnlyDefault;
  forwardDefault = other.forwardDefault;
  tcpInDefault = other.tcpInDefault;
  udpInDefault = other.udpInDefault;
  winFwIdXp = other.winFwIdXp;
  winFwIdVista = other.winFwIdVista;
  // Copy assignment is deleted, so a field added to the class is copied only if it is added here
  // too.
  winFwIds = other.winFwIds;
  winFwSync = other.winFwSync;
  tcpInPorts = other.tcpInPorts;
  tcpOutPorts = other.tcpOutPorts;
  udpInPorts = other.udpInPorts;
  udpOutPorts = other.udpOutPorts;
  modified = other.modified;
}

// Call this after changing the lists and before WriteXml, which writes the texts as they stand.
void CSystemServicePort::UpdatePortStrings() {
  FormatPortRanges(tcpIn, tcpInPorts);
  FormatPortRanges(tcpOut, tcpOutPorts);
  FormatPortRanges(udpIn, udpInPorts);
  FormatPortRanges(udpOut, udpOutPorts);
}

std::span<const KnownAttribute> CSystemServicePort::KnownAttributes() const { return kServicePortAttributes; }

void CSystemServicePort::ReadXml(pugi::xml_node element, DWORD osVersion) {
  // The mask is the only way to tell an absent default from an empty one.
  const ULONGLONG present = ReadAttributes(element);
  // The defaults of the in-ports are the port's own texts unless given.
  if ((present & kTcpInDefault) == 0) tcpInDefault = tcpIn;
  if ((present & kUdpInDefault) == 0) udpInDefault = udpIn;

  winFwIds = SplitNames(osVersion < kFirstVistaVersion ? winFwIdXp : winFwIdVista);
  ParsePortRanges(tcpIn, tcpInPorts);
  ParsePortRanges(tcpOut, tcpOutPorts);
  ParsePortRanges(udpIn, udpInPorts);
  ParsePortRanges(udpOut, udpOutPorts);
  // Called for their side effect of filling tcpRuleId and udpRuleId from the texts just read.
  GetTcpRuleId();
  GetUdpRuleId();
}

void CSystemServicePort::WriteXml(CXmlTextWriter& writer) const { WriteAttributes(writer); }
