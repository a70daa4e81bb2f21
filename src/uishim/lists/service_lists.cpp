// The system-service port rules and the intrusion-detection rules for the interface.
#include "shared/os/localized_string.h"
#include "shared/suite/ids_attack_text.h"
#include "uishim/facade/firewall_settings.h"
#include "uishim/facade/port_list.h"
#include "uishim/lists/variant_values.h"
#include "uishim/tasks/list_frame.h"

#include <windows.h>

#include <string_view>
#include <vector>

namespace uishim {
namespace {

// A service's texts as stored, each replaced by the localised text that the rule's
// resource ids name ("name=", "cate=", "desc=" and a decimal string id, separated by
// semicolons) when that text is not empty.
struct ServiceTexts {
  ATL::CComVariant name;
  ATL::CComVariant category;
  ATL::CComVariant description;

  void ApplyResourceIds(std::u16string_view ids) {
    constexpr std::size_t kKeyLength = 5;
    while (!ids.empty()) {
      const std::size_t end = ids.find(u';');
      const std::u16string token(ids.substr(0, end));
      ids = end == std::u16string_view::npos ? std::u16string_view() : ids.substr(end + 1);
      if (token.size() <= kKeyLength) continue;
      const std::u16string_view key = std::u16string_view(token).substr(0, kKeyLength);
      ATL::CComVariant* target = key == u"name=" ? &name : key == u"cate=" ? &category : key == u"desc=" ? &description
                                                                                                           : nullptr;
      if (target == nullptr) continue;
      const std::u16string text = LoadLocalizedString(static_cast<UINT>(_wtoi(token.c_str() + kKeyLength)));
      if (!text.empty()) *target = text.c_str();
    }
  }
};

// The port lists of a service in the order the list reads them: TCP local, UDP local, TCP
// remote, UDP remote.
constexpr LONG kPortLists[] = {HVFW_SYSSERVICE_TCP_LOCAL_PORTS, HVFW_SYSSERVICE_UDP_LOCAL_PORTS,
                               HVFW_SYSSERVICE_TCP_REMOTE_PORTS, HVFW_SYSSERVICE_UDP_REMOTE_PORTS};

}  // namespace

ULONG CFirewallSettings::SystemServicesListProc(CFirewallSettings* owner, IDispatch* callback) {
  ShimListFrame frame;
  frame.list = ShimList::SystemServices;
  frame.category = HVFWCONFIG_SYSTEM_SERVICES;
  frame.functionId = kFnGetSystemServices;
  frame.callbackName = u"NotifySystemServices";
  frame.response = ShimBusResponse::SystemServices;
  // Id, forward, network type, description, UDP remote, TCP remote, UDP local, TCP local,
  // category, enabled, name.
  frame.columnCount = 11;
  frame.idColumn = 0;
  frame.row = [](IHvConfig* item, std::vector<ATL::CComVariant>& values, LONG* hrHv) {
    ItemReads read(item, hrHv);
    ServiceTexts texts;
    texts.name = read(HVFW_SYSSERVICE_NAME);
    texts.category = read(HVFW_SYSSERVICE_CATEGORY);
    texts.description = read(HVFW_SYSSERVICE_DESCRIPTION);
    if (read.Failed()) return read.Result();
    // Resource ids that cannot be read leave the texts as stored.
    const ItemValue ids = ReadItem(item, HVFW_SYSSERVICE_RESOURCE_ID);
    if (ids.Succeeded()) texts.ApplyResourceIds(VariantText(ids.value));
    const ATL::CComVariant enabled = read(HVFW_SYSSERVICE_ENABLED);
    if (read.Failed()) return read.Result();
    ATL::CComVariant ports[4];
    for (int k = 0; k < 4; ++k) {
      const HRESULT hr = GetPortListText(item, kPortLists[k], &ports[k], hrHv);
      if (HvApiCallFailed(hr, *hrHv)) return hr;
    }
    const ATL::CComVariant standardOnly = read(HVFW_SYSSERVICE_STANDARD_ONLY);
    const ATL::CComVariant forward = read(HVFW_SYSSERVICE_FORWARD);
    if (read.Failed()) return read.Result();
    values = {forward,  ATL::CComVariant(VariantFlag(standardOnly) ? 0 : 1),
              texts.description, ports[3], ports[2], ports[1], ports[0], texts.category, enabled, texts.name};
    return S_OK;
  };
  return RunListFrame(*owner, callback, frame);
}

ULONG CFirewallSettings::IntrusionDetectionListProc(CFirewallSettings* owner, IDispatch* callback) {
  ShimListFrame frame;
  frame.list = ShimList::IntrusionDetection;
  frame.category = HVFWCONFIG_IDS_SETTINGS;
  frame.functionId = kFnGetIntrusionDetection;
  frame.callbackName = u"NotifyIntrusionDetections";
  frame.emptyMessage = true;
  frame.response = ShimBusResponse::None;  // without a callback nobody is told
  frame.columnCount = 4;  // id, description, detect, name
  frame.idColumn = 0;
  frame.row = [](IHvConfig* item, std::vector<ATL::CComVariant>& values, LONG* hrHv) {
    ItemReads read(item, hrHv);
    const ATL::CComVariant id = read(HVFW_IDS_ID);
    if (read.Failed()) return read.Result();
    std::u16string name;
    std::u16string description;
    GetIdsAttackText(static_cast<DWORD>(VariantNumber(id)), name, description);
    const ATL::CComVariant detect = read(HVFW_IDS_VALUE);
    if (read.Failed()) return read.Result();
    values = {ATL::CComVariant(description.c_str()), ATL::CComVariant(VariantNumber(detect) != 0),
              ATL::CComVariant(name.c_str())};
    return S_OK;
  };
  return RunListFrame(*owner, callback, frame);
}

}  // namespace uishim
