/*
 * Builds the four report-log record kinds from the firewall's event structures and from a HIPS
 * VARIANT array. Each constructor picks a Kind (type id, code, array counts, statistic), gathers
 * address, port and program texts, then fills fields, details and action ids through the
 * CSHvLogInfo setters. Detail texts are localized templates whose %placeholders% are replaced and
 * which are then wrapped by WrapCData. Both inbound constructors funnel into Fill; only the IPv4
 * one looks the program up through the process's app-name cache.
 */
#include "engine/reportlog/log_records.h"

#include "engine/reportlog/app_name_cache.h"
#include "engine/reportlog/record_text.h"
#include "shared/base/variant_array.h"
#include "shared/net/port_name_resources.h"
#include "shared/net/net_address.h"
#include "shared/os/localized_string.h"
#include "shared/suite/ids_attack_text.h"
#include "shared/util/application_info.h"
#include "shared/util/text_utils.h"

#include <atlbase.h>
#include <shlwapi.h>
#include <win32/text/casefold.h>

namespace {

// The Kind members are, in order: type id, code, field count, detail count, action-id count and
// statistic. The inbound kind has 3 fields, 1 detail and 3 action ids and counts
// TotalInboundConnectionBlocked; the blocked-program kind counts no statistic.
const CSHvLogInfo::Kind kInboundKind{
    u"{F731AE6E-2761-4DE3-A56D-77F74B4CCD7A}", 101, 3, 1, 3, u"TotalInboundConnectionBlocked"};
const CSHvLogInfo::Kind kIntrusionKind{
    u"{5BA3E254-D6E8-4ED3-8698-CF35EA885AFB}", 111, 3, 4, 2, u"TotalIntrusionsDetected"};
const CSHvLogInfo::Kind kBlockedProgramKind{u"{43508679-0D17-4009-B84A-5C35452B8F6A}", 121, 2, 3, 3, nullptr};
const CSHvLogInfo::Kind kHostIntrusionKind{
    u"{695C0D21-B112-464e-8B1F-0C8A46F7094B}", 131, 3, 1, 2, u"TotalIntrusionsDetected"};

// The details text of a blocked inbound packet by its reason (the code's low 5 bits).
std::u16string InboundReasonDetails(DWORD reason) {
  // Several reasons share one text, and any reason not listed, including 0, takes the default
  // text.
  switch (reason) {
    case 1:
      return LoadLocalizedString(21316);
    case 2:
    case 4:
      return LoadLocalizedString(21315);
    case 3:
      return LoadLocalizedString(21332);
    case 7:
      return LoadLocalizedString(21311);
    case 8:
    case 16:
      return LoadLocalizedString(21312);
    case 9:
    case 10:
    case 18:
    case 20:
      return LoadLocalizedString(21314);
    case 12:
    case 19:
      // Reasons 12 and 19 join two strings with a space.
      return LoadLocalizedString(21317) + u" " + LoadLocalizedString(21318);
    case 15:
    case 23:
      return LoadLocalizedString(21310);
    case 17:
      return LoadLocalizedString(21313);
    default:
      return LoadLocalizedString(21319);
  }
}

// Only the low 16 bits are used, swapped from network to host order. For example, port 80 read as
// 0x5000 on a little-endian host becomes 0x0050, which is 80.
USHORT HostPort(ULONG networkOrder) { return NetToHostShort(static_cast<USHORT>(networkOrder & 0xFFFF)); }

}  // namespace

CSHvLogInfoInbound::CSHvLogInfoInbound(const HVFW_EVENT_BLOCKED3& blocked) : CSHvLogInfo(kInboundKind) {
  const HVFW_EVENT_BLOCKED& packet = blocked.blockevent2.blockevent;
  Event event{FormatIpAddress(reinterpret_cast<const BYTE*>(&packet.dwSourceIP), 2), packet.dwFlags,
              HostPort(packet.dwDestinationPort), u"", u""};
  const LPCWSTR path = blocked.blockevent2.pwszPath;
  const LPCWSTR md5 = blocked.pwszMD5;
  // The lookup runs only when both the path and the MD5 text are non-empty. Otherwise the program
  // placeholders are replaced by empty text.
  if (path != nullptr && *path != 0 && md5 != nullptr && *md5 != 0)
    GetCachedAppNameAndPath(path, md5, event.programPath, event.programName);
  Fill(event);
}

CSHvLogInfoInbound::CSHvLogInfoInbound(const HVFW_EVENT_BLOCKED_IPV6& blocked) : CSHvLogInfo(kInboundKind) {
  // An IPv6 event carries no program, so its program texts stay empty.
  Fill({FormatIpAddress(blocked.dwSourceIP, 23), blocked.dwFlags, HostPort(blocked.dwDestinationPort), u"", u""});
}

void CSHvLogInfoInbound::Fill(const Event& event) {
  // The low 16 bits are the block code; the high 16 bits are the address roles passed to
  // AppendAddressRoleDetails.
  const DWORD code = event.flags & 0xFFFF;
  const DWORD roles = event.flags >> 16;
  const std::u16string portNumber = FormatCString(u"%d", static_cast<int>(event.destinationPort));
  const std::u16string& address = event.address;
  const std::u16string& secondAddress = event.address;
  std::u16string summary;
  std::u16string details;
  std::u16string protocol;
  std::u16string portText;
  std::u16string portName;
  std::u16string portDescription;
  // Codes 160, 161 and 128 skip the port and protocol handling, so portText, protocol and portName
  // stay empty for them.
  if (code == 160) {
    summary = LoadLocalizedString(20054);
    details = LoadLocalizedString(20056);
  } else if (code == 161) {
    summary = LoadLocalizedString(20055);
    details = LoadLocalizedString(20057);
  } else if (code == 128) {
    summary = LoadLocalizedString(10007);
    details = LoadLocalizedString(21326);
  } else {
    DWORD reason = code;
    // Bits 5 and 6 of the code choose the branch. For example, code 0x27 gives 0x20, so the first
    // branch runs, and its reason is 0x27 & 0x1F = 7.
    switch (code & 0x60) {
      case 0x20:
      case 0x40:
        protocol = LoadLocalizedString((code & 0x60) == 0x20 ? 21402 : 21403);
        portText = LoadLocalizedString(21302);
        ReplacePlaceholder(portText, u"%protocol%", protocol);
        ReplacePlaceholder(portText, u"%port_number%", portNumber);
        CPortNameResources::Instance().LoadStrings(event.destinationPort, portName, portDescription);
        // The summary prefers the port's known name and falls back to the protocol and port-number
        // text.
        summary = portName.empty() ? portText : portName;
        break;
      case 0x60:
        summary = LoadLocalizedString(21300);
        protocol = LoadLocalizedString(21404);
        // Bit 2 is set before masking. For example, code 0x60 gives reason 4 and code 0x63 gives
        // reason 7.
        reason |= 0x04;
        break;
      default:
        portText = LoadLocalizedString(21301);
        ReplacePlaceholder(portText, u"%port_number%", portNumber);
        summary = portText;
        protocol = LoadLocalizedString(21401);
        break;
    }
    details = InboundReasonDetails(reason & 0x1F);
  }
  SetField(0, 2, address);
  SetField(1, 3, secondAddress);
  SetField(2, 4, summary);
  // Class bits 1, 2, 5 and 6 are exactly the codes whose bits 5 and 6 are 0x20 or 0x40. Codes 160
  // and 161 also have class 5, but their port name and description are empty, so nothing is
  // appended.
  const DWORD classBits = (code >> 5) & 0x7;
  if (classBits == 1 || classBits == 2 || classBits == 5 || classBits == 6) {
    if (!portName.empty()) details += u"<br /><br />" + LoadLocalizedString(21320);
    if (!portDescription.empty()) details += u" " + EscapeXmlAngleBrackets(portDescription);
  }
  // The role text is appended before the placeholders are replaced, so any placeholders it holds
  // are filled as well. Whether a role was unknown decides the third action id.
  const bool unknownRole = AppendAddressRoleDetails(roles, details);
  ReplacePlaceholder(details, u"%remote_address%", secondAddress.empty() ? address : secondAddress);
  ReplacePlaceholder(details, u"%port%", portText);
  ReplacePlaceholder(details, u"%port_number%", portNumber);
  ReplacePlaceholder(details, u"%port_name%", portName);
  ReplacePlaceholder(details, u"%program_name%", event.programName);
  ReplacePlaceholder(details, u"%program_path%", event.programPath);
  ReplacePlaceholder(details, u"%protocol%", protocol);
  // The details are wrapped only after every substitution, so the replaced texts end up inside the
  // wrapper.
  SetDetail(0, u"%inbound_details%", WrapCData(details));
  SetActionId(0, 211);
  SetActionId(1, 212);
  SetActionId(2, unknownRole ? 213 : 0);
}

CSHvLogInfoIDS::CSHvLogInfoIDS(const HVFW_EVENT_BLOCKED& intrusion) : CSHvLogInfo(kIntrusionKind) {
  const std::u16string address = FormatIpAddress(reinterpret_cast<const BYTE*>(&intrusion.dwSourceIP), 2);
  const std::u16string remoteName = address;
  const std::u16string port = FormatCString(u"%d", static_cast<int>(intrusion.dwDestinationPort & 0xFFFF));
  std::u16string attackName;
  std::u16string attackDescription;
  GetIdsAttackText(intrusion.dwExCode, attackName, attackDescription);
  SetField(0, 12, address);
  SetField(1, 13, remoteName);
  SetField(2, 14, attackName);

  std::u16string details = LoadLocalizedString(21326);
  // The description is added, escaped, only when it differs from the attack name ignoring case.
  if (!plat::EqualsNoCase(attackDescription, attackName)) details += u" " + EscapeXmlAngleBrackets(attackDescription);
  // The unknown-role result is not used here: this kind offers only two action ids.
  AppendAddressRoleDetails(intrusion.dwFlags >> 16, details);
  ReplacePlaceholder(details, u"%remote_address%", remoteName.empty() ? address : remoteName);
  SetDetail(0, u"%ids_details%", WrapCData(details));
  SetDetail(1, u"%remote_address%", address);
  SetDetail(2, u"%remote_name%", remoteName);
  SetDetail(3, u"%port_number%", port);
  SetActionId(0, 202);
  SetActionId(1, 203);
}

CSHvLogInfoOutbound::CSHvLogInfoOutbound(const HVFW_BLOCKED_APPLICATION& application)
    : CSHvLogInfo(kBlockedProgramKind) {
  std::u16string name;
  std::u16string path;
  std::u16string company;
  GetAppLogDisplayInfo(application.pwszPath, name, path, company);
  SetField(0, 22, name);
  SetField(1, 23, path);
  std::u16string details = LoadLocalizedString(21327);
  ReplacePlaceholder(details, u"%program%", name);
  SetDetail(0, u"%outbound_details%", WrapCData(details));
  SetDetail(1, u"%program%", EscapeXmlAngleBrackets(name));
  // dir='ltr' keeps the path's characters in left-to-right order even inside right-to-left text.
  SetDetail(2, u"%location%", u"<span dir='ltr'>" + EscapeXmlAngleBrackets(path) + u"</span>");
  SetActionId(0, 1);
  SetActionId(1, 2);
  SetActionId(2, 5);
}

CSHvLogInfoHips::CSHvLogInfoHips(const VARIANT& parameters) : CSHvLogInfo(kHostIntrusionKind) {
  const std::vector<ATL::CComVariant> elements = VariantArrayElements(parameters);
  // With fewer than 2 elements the record gets E_INVALIDARG and is marked incomplete, so it is not
  // written and its fields stay empty.
  if (elements.size() < 2) {
    m_status = E_INVALIDARG;
    MarkIncomplete();
    return;
  }
  // Each element is converted to a BSTR; a failed conversion or a null BSTR gives empty text.
  auto text = [&](std::size_t index) -> std::u16string {
    ATL::CComVariant value;
    if (FAILED(value.ChangeType(VT_BSTR, &elements[index])) || value.bstrVal == nullptr) return u"";
    return value.bstrVal;
  };
  const std::u16string signatureText = text(0);
  const std::u16string processPath = text(1);
  ATL::CComVariant flag;
  // The optional third element, when it converts to VT_I4, sets m_reportToLog; when it is absent
  // or does not convert, the flag keeps its existing value.
  if (elements.size() >= 3 && SUCCEEDED(flag.ChangeType(VT_I4, &elements[2]))) m_reportToLog = flag.lVal;
  // PathFindFileNameW points just past the last backslash; the name is then capped at MAX_PATH
  // characters.
  std::u16string processName = PathFindFileNameW(processPath.c_str());
  if (processName.size() > MAX_PATH) processName.resize(MAX_PATH);
  SetField(0, 15, signatureText);
  SetField(1, 16, processName);
  std::u16string details = LoadLocalizedString(21333);
  ReplacePlaceholder(details, u"%signature%", signatureText);
  ReplacePlaceholder(details, u"%process%", processPath);
  SetDetail(0, u"%hips_details%", WrapCData(details));
}
