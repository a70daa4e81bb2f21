#include "engine/reportlog/log_records.h"

#include "engine/reportlog/record_text.h"
#include "shared/net/net_address.h"
#include "shared/os/localized_string.h"
#include "shared/suite/ids_attack_text.h"
#include "shared/util/application_info.h"
#include "shared/util/text_utils.h"

#include <atlbase.h>
#include <atlsafe.h>
#include <shlwapi.h>
#include <win32/text/casefold.h>

namespace {

const CSHvLogInfo::Kind kIntrusionKind{
    u"{5BA3E254-D6E8-4ED3-8698-CF35EA885AFB}", 111, 3, 4, 2, u"TotalIntrusionsDetected"};
const CSHvLogInfo::Kind kBlockedProgramKind{u"{43508679-0D17-4009-B84A-5C35452B8F6A}", 121, 2, 3, 3, nullptr};
const CSHvLogInfo::Kind kHostIntrusionKind{
    u"{695C0D21-B112-464e-8B1F-0C8A46F7094B}", 131, 3, 1, 2, u"TotalIntrusionsDetected"};

}  // namespace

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
  if (!plat::EqualsNoCase(attackDescription, attackName)) details += u" " + EscapeXmlAngleBrackets(attackDescription);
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
  SetDetail(2, u"%location%", u"<span dir='ltr'>" + EscapeXmlAngleBrackets(path) + u"</span>");
  SetActionId(0, 1);
  SetActionId(1, 2);
  SetActionId(2, 5);
}

CSHvLogInfoHips::CSHvLogInfoHips(const VARIANT& parameters) : CSHvLogInfo(kHostIntrusionKind) {
  if (parameters.vt != (VT_ARRAY | VT_VARIANT) || parameters.parray == nullptr ||
      SafeArrayGetDim(parameters.parray) != 1) {
    m_status = E_INVALIDARG;
    MarkIncomplete();
    return;
  }
  LONG lower = 0;
  LONG upper = -1;
  SafeArrayGetLBound(parameters.parray, 1, &lower);
  SafeArrayGetUBound(parameters.parray, 1, &upper);
  if (upper - lower + 1 < 2) {
    m_status = E_INVALIDARG;
    MarkIncomplete();
    return;
  }
  auto element = [&](LONG index, VARTYPE type, ATL::CComVariant& out) {
    ATL::CComVariant value;
    LONG at = lower + index;
    if (FAILED(SafeArrayGetElement(parameters.parray, &at, &value))) return false;
    return SUCCEEDED(out.ChangeType(type, &value));
  };
  ATL::CComVariant signature;
  ATL::CComVariant process;
  ATL::CComVariant flag;
  const std::u16string signatureText = element(0, VT_BSTR, signature) && signature.bstrVal ? signature.bstrVal : u"";
  const std::u16string processPath = element(1, VT_BSTR, process) && process.bstrVal ? process.bstrVal : u"";
  if (upper - lower + 1 >= 3 && element(2, VT_I4, flag)) m_reportToLog = flag.lVal;
  std::u16string processName = PathFindFileNameW(processPath.c_str());
  if (processName.size() > MAX_PATH) processName.resize(MAX_PATH);
  SetField(0, 15, signatureText);
  SetField(1, 16, processName);
  std::u16string details = LoadLocalizedString(21333);
  ReplacePlaceholder(details, u"%signature%", signatureText);
  ReplacePlaceholder(details, u"%process%", processPath);
  SetDetail(0, u"%hips_details%", WrapCData(details));
}
