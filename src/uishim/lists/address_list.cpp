// The trusted and banned address list for the interface: the address rules but the
// reputation service's own, those the firewall made for a network described by the local
// connections behind the same gateway.
#include "shared/os/localized_string.h"
#include "uishim/facade/firewall_settings.h"
#include "uishim/facade/rule_dates.h"
#include "uishim/facade/value_translations.h"
#include "uishim/lists/variant_values.h"
#include "uishim/netinfo/connection_info.h"
#include "uishim/tasks/list_frame.h"

#include <win32/text/format.h>
#include <windows.h>

#include <optional>
#include <vector>

namespace uishim {
namespace {

constexpr UINT kAutoCreatedNotes = 10326;
constexpr LONG kReputationOnly = 1;  // the reputation list shows these rules, not this one

// Columns after the id is put in: wireless, adapter descriptions, connection names,
// network name, date modified, auto-created, id, days to expiry, trust, end, start, type,
// notes.
constexpr std::size_t kColumns = 13;
constexpr std::size_t kIdColumn = 6;

// What the local connections behind a rule's gateway say of it.
struct GatewayConnections {
  std::u16string networkName;
  std::u16string connectionNames;
  std::u16string descriptions;
  bool wireless = false;
};

GatewayConnections Describe(const std::vector<ConnectionInfoRecord>& records) {
  GatewayConnections out;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const ConnectionInfoRecord& record = records[k];
    if (!record.networkName.empty()) out.networkName = record.networkName;
    out.wireless = record.wireless;
    if (records.size() == 1) {
      out.connectionNames = record.connectionName;
      out.descriptions = record.description;
    } else {
      const auto number = static_cast<ULONG>(k + 1);
      out.connectionNames += plat::FormatW(u"%u> %s ", number, record.connectionName.c_str());
      out.descriptions += plat::FormatW(u"%u> %s ", number, record.description.c_str());
    }
  }
  return out;
}

// A positive modification date in the user's short date form; "" otherwise.
std::u16string ModifiedText(const VARIANT& value) {
  ATL::CComVariant date;
  if (FAILED(VariantChangeType(&date, &value, 0, VT_DATE)) || !(date.date > 0.0)) return {};
  SYSTEMTIME fields{};
  if (!VariantTimeToSystemTime(date.date, &fields)) return {};
  WCHAR text[256] = {};
  if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &fields, nullptr, text, 256) == 0) return {};
  return text;
}

// -1 for a rule that never expires (-1.0), else the days until the expiry (0 once past).
LONG DaysToExpiry(const VARIANT& value) {
  ATL::CComVariant date;
  if (FAILED(VariantChangeType(&date, &value, 0, VT_DATE))) return DaysUntil(0.0);
  return date.date == -1.0 ? -1 : DaysUntil(date.date);
}

}  // namespace

ULONG CFirewallSettings::IPAddressListProc(CFirewallSettings* owner, IDispatch* callback) {
  std::optional<CConnectionInfo> connections;

  ShimListFrame frame;
  frame.list = ShimList::IPAddresses;
  frame.category = HVFWCONFIG_IP_RULES;
  frame.functionId = kFnGetIPAddresses;
  frame.callbackName = u"NotifyIPAddresses";
  frame.response = ShimBusResponse::IPAddresses;
  frame.columnCount = kColumns;
  frame.idColumn = kIdColumn;
  frame.before = [&](std::vector<ATL::CComVariant>&, LONG*) {
    connections.emplace().Build();
    return S_OK;
  };
  frame.row = [&](IHvConfig* item, std::vector<ATL::CComVariant>& values, LONG* hrHv) {
    // Reads in the order the list takes them; the first failure ends the list.
    ItemReads read(item, hrHv);
    const ATL::CComVariant flag = read(HVFW_IPRULE_SOLVIQUE_FLAG);
    if (read.Failed()) return read.Result();
    if (VariantNumber(flag) == kReputationOnly) return S_OK;
    const ATL::CComVariant autoCreated = read(HVFW_IPRULE_AUTO_CREATED);
    if (read.Failed()) return read.Result();

    GatewayConnections gateway;
    std::u16string notes;
    if (VariantFlag(autoCreated)) {
      const ItemValue mac = ReadItem(item, HVFW_IPRULE_MAC);  // a failure leaves no MAC
      std::vector<ConnectionInfoRecord> records;
      if (connections->loaded) connections->FindByGatewayMac(VariantText(mac.value).c_str(), records);
      gateway = Describe(records);
      notes = LoadLocalizedString(kAutoCreatedNotes);
    } else {
      notes = VariantText(read(HVFW_IPRULE_DESCRIPTION));
    }
    const ATL::CComVariant first = read(HVFW_IPRULE_FROM);
    const ATL::CComVariant last = read(HVFW_IPRULE_TO);
    const ATL::CComVariant level = read(HVFW_IPRULE_ACCESS_LEVEL);
    const ATL::CComVariant expiration = read(HVFW_IPRULE_EXPIRATION);
    const ATL::CComVariant modified = read(HVFW_IPRULE_DATE_MODIFIED);
    if (read.Failed()) return read.Result();

    values = {ATL::CComVariant(gateway.wireless),
              ATL::CComVariant(gateway.descriptions.c_str()),
              ATL::CComVariant(gateway.connectionNames.c_str()),
              ATL::CComVariant(gateway.networkName.c_str()),
              ATL::CComVariant(ModifiedText(modified).c_str()),
              autoCreated,
              ATL::CComVariant(DaysToExpiry(expiration)),
              ATL::CComVariant(AccessLevelFromApi(VariantNumber(level))),
              last,
              first,
              ATL::CComVariant(first == last ? 0 : 1),
              ATL::CComVariant(notes.c_str())};
    return S_OK;
  };
  return RunListFrame(*owner, callback, frame);
}

}  // namespace uishim
