/*
 * Turns a category id into a new configuration object attached to a root's settings copy, made
 * through CreateAttachedConfigObject. Plain settings categories are handed out through IHvConfig
 * and collections through IHvFWConfigCollection. An id the switch does not know yields no value
 * rather than a failed HRESULT, so the caller can tell an unknown category from a failed creation.
 */
#include "ptxapi/root/category_objects.h"

#include "idl/ptx_api.h"
#include "ptxapi/categories/general_categories.h"
#include "ptxapi/categories/security_settings.h"
#include "ptxapi/collections/rule_collections.h"
#include "ptxapi/oem/oem_settings.h"
#include "ptxapi/templates/config_factory.h"
#include "ptxapi/traffic/application_traffic.h"
#include "ptxapi/traffic/global_traffic.h"

namespace {

// `Face`: the interface the object is handed out through (its IUnknown's way).
template <class C, class Face = IHvConfig>
HRESULT MakeAttached(CPtxApiSettings* settings, ATL::CComPtr<IUnknown>& object) {
  // `made` holds the creation's own reference, which is released on return. The caller keeps only
  // the one copied into `object`.
  ATL::CComPtr<ATL::CComObject<C>> made;
  const HRESULT hr = CreateAttachedConfigObject(settings, made);
  // The cast to Face chooses the base through which the object becomes an IUnknown. On failure
  // `object` is left as it was.
  if (SUCCEEDED(hr)) object = static_cast<Face*>(made.p);
  return hr;
}

template <class C>
HRESULT MakeAttachedCollection(CPtxApiSettings* settings, ATL::CComPtr<IUnknown>& object) {
  return MakeAttached<C, IHvFWConfigCollection>(settings, object);
}

}  // namespace

std::optional<HRESULT> CreateCategoryObject(LONG categoryId, CPtxApiSettings* settings,
                                            ATL::CComPtr<IUnknown>& object) {
  switch (categoryId) {
    case HVFWCONFIG_SECURITY_SETTINGS:
      return MakeAttached<CHvFWSecuritySettings>(settings, object);
    case HVFWCONFIG_ALERT_SETTINGS:
      return MakeAttached<CHvFWAlertSettings>(settings, object);
    case HVFWCONFIG_LOG_SETTINGS:
      return MakeAttached<CHvFWLogSettings>(settings, object);
    case HVFWCONFIG_IP_RULES:
      return MakeAttachedCollection<CHvFWIPRuleCollection>(settings, object);
    case HVFWCONFIG_SYSTEM_SERVICES:
      return MakeAttachedCollection<CHvFWSystemServiceCollection>(settings, object);
    case HVFWCONFIG_INTERNET_APPLICATIONS:
      return MakeAttachedCollection<CHvFWApplicationRuleCollection>(settings, object);
    case HVFWCONFIG_GLOBAL_TRAFFIC:
      return MakeAttached<CHvFWGlobalTraffic>(settings, object);
    case HVFWCONFIG_APPLICATION_TRAFFIC:
      return MakeAttachedCollection<CHvFWApplicationTrafficCollection>(settings, object);
    case HVFWCONFIG_ACTIVE_CONNECTIONS:
      return MakeAttachedCollection<CHvFWActiveConnectionCollection>(settings, object);
    case HVFWCONFIG_IDS_SETTINGS:
      return MakeAttachedCollection<CHvFWIDSSettingCollection>(settings, object);
    case HVFWCONFIG_ENABLEFIREWALLSETTINGS:
      return MakeAttached<CHvFWEnableFirewallSettings>(settings, object);
    case HVFWCONFIG_OEM_SETTINGS:
      // Read-only: it only keeps a reference to the settings.
      return MakeAttached<CHvFWOEMSettings>(settings, object);
    default:
      // This covers every id outside the switch, negative ids and 0 included.
      return std::nullopt;
  }
}
