// The IP reputation list for the interface: the address rules the reputation service made
// for risky remote addresses, with the program that connected and the web site.
#include "shared/util/application_info.h"
#include "uishim/facade/firewall_settings.h"
#include "uishim/facade/value_translations.h"
#include "uishim/lists/date_time_text.h"
#include "uishim/lists/variant_values.h"
#include "uishim/tasks/list_frame.h"

#include <win32/text/format.h>
#include <windows.h>

#include <vector>

namespace uishim {
namespace {

constexpr LONG kNoReputationEntry = 0;

// The last access as the list shows it: the local calendar fields of the date read as a
// local time; a date before 1900 shows time 0.
std::u16string LastAccessText(const VARIANT& value) {
  ATL::CComVariant date;
  SYSTEMTIME fields{};
  const bool isDate =
      SUCCEEDED(VariantChangeType(&date, &value, 0, VT_DATE)) && VariantTimeToSystemTime(date.date, &fields) != 0;
  __time64_t time = 0;
  if (isDate && fields.wYear >= 1900) {
    std::tm calendar{};
    calendar.tm_year = fields.wYear - 1900;
    calendar.tm_mon = fields.wMonth - 1;
    calendar.tm_mday = fields.wDay;
    calendar.tm_hour = fields.wHour;
    calendar.tm_min = fields.wMinute;
    calendar.tm_sec = fields.wSecond;
    calendar.tm_isdst = -1;
    time = _mktime64(&calendar);
  }
  return FormatDateTime(time);
}

// The program's display name, and the remote web site when there is one.
std::u16string ProgramText(const VARIANT& path, const VARIANT& domain) {
  const CApplicationInfo info(VariantText(path).c_str(), false);
  std::u16string text = info.GetDisplayName();
  const std::u16string site = VariantText(domain);
  if (!site.empty()) text += plat::FormatW(u" *Remote website: %s", site.c_str());
  return text;
}

}  // namespace

ULONG CFirewallSettings::IPReputationListProc(CFirewallSettings* owner, IDispatch* callback) {
  ShimListFrame frame;
  frame.list = ShimList::IPReputation;
  frame.category = HVFWCONFIG_IP_RULES;
  frame.functionId = kFnGetIPReputation;
  frame.callbackName = u"NotifyIPReputation";
  frame.response = ShimBusResponse::IPReputation;
  // Id, program, expiration, blocked, last access, end, start, type; then the reputation
  // service's mode.
  frame.columnCount = 8;
  frame.idColumn = 0;
  frame.extraCount = 1;
  frame.extrasLast = true;
  frame.before = [](std::vector<ATL::CComVariant>& extras, LONG* hrHv) {
    ATL::CComVariant mode;
    const HRESULT hr =
        GetConfigValue(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_ENABLE_SOLVIQUE, &mode, hrHv);
    extras.push_back(mode);
    return hr;
  };
  frame.row = [](IHvConfig* item, std::vector<ATL::CComVariant>& values, LONG* hrHv) {
    ItemReads read(item, hrHv);
    const ATL::CComVariant flag = read(HVFW_IPRULE_SOLVIQUE_FLAG);
    if (read.Failed()) return read.Result();
    if (VariantNumber(flag) == kNoReputationEntry) return S_OK;
    const ATL::CComVariant first = read(HVFW_IPRULE_FROM);
    const ATL::CComVariant last = read(HVFW_IPRULE_TO);
    const ATL::CComVariant lastAccess = read(HVFW_IPRULE_SOLVIQUE_LAST_ACCESS);
    const ATL::CComVariant level = read(HVFW_IPRULE_ACCESS_LEVEL);
    const ATL::CComVariant expiration = read(HVFW_IPRULE_EXPIRATION);
    const ATL::CComVariant path = read(HVFW_IPRULE_APP_PATH);
    const ATL::CComVariant domain = read(HVFW_IPRULE_DOMAIN);
    if (read.Failed()) return read.Result();
    values = {ATL::CComVariant(ProgramText(path, domain).c_str()),
              expiration,
              ATL::CComVariant(ReputationBlockFromApi(VariantNumber(level))),
              ATL::CComVariant(LastAccessText(lastAccess).c_str()),
              last,
              first,
              ATL::CComVariant(first == last ? 0 : 1)};
    return S_OK;
  };
  return RunListFrame(*owner, callback, frame);
}

}  // namespace uishim
