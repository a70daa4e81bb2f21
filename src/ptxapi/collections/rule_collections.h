// The rule collections of the configuration root: each mirrors one list of the shared
// settings copy - program rules (category 106), IP rules (103), system-service rules
// (105) and intrusion-detection rules (113) - loaded when the root attaches it.
#pragma once

#include "ptxapi/items/application_rule.h"
#include "ptxapi/items/ids_setting.h"
#include "ptxapi/items/ip_rule.h"
#include "ptxapi/items/system_service_rule.h"
#include "ptxapi/templates/config_collection.h"

#include <memory>
#include <vector>

template <class R>
using RecordList = std::vector<std::unique_ptr<R>>;

class ATL_NO_VTABLE CHvFWApplicationRuleCollection
    : public CHvFWConfigCollection<RecordList<CPTXAppRule>, CHvFWApplicationRule> {
 public:
  CHvFWApplicationRuleCollection() : CHvFWConfigCollection(PTX_SETTINGS_DIRTY_APPLICATION) {}

 protected:
  RecordList<CPTXAppRule>* KindList(CPtxApiSettings& settings) override { return &settings.appRules; }
  const WCHAR* LogName() const override { return u"CHvFWApplicationRuleCollection"; }
};

// Removing a rule bound to a gateway's MAC removes every member bound to the same MAC.
class ATL_NO_VTABLE CHvFWIPRuleCollection : public CHvFWConfigCollection<RecordList<CPTXIPRule>, CHvFWIpRule> {
 public:
  CHvFWIPRuleCollection() : CHvFWConfigCollection(PTX_SETTINGS_DIRTY_IP) {}

 protected:
  void PendRemovalOf(const ATL::CComPtr<IHvConfig>& member) override;
  RecordList<CPTXIPRule>* KindList(CPtxApiSettings& settings) override { return &settings.ipRules; }
  const WCHAR* LogName() const override { return u"CHvFWIPRuleCollection"; }
};

class ATL_NO_VTABLE CHvFWSystemServiceCollection
    : public CHvFWConfigCollection<RecordList<CSystemServicePort>, CHvFWSystemServiceRule> {
 public:
  CHvFWSystemServiceCollection() : CHvFWConfigCollection(PTX_SETTINGS_DIRTY_SERVICEPORTS) {}

 protected:
  RecordList<CSystemServicePort>* KindList(CPtxApiSettings& settings) override { return &settings.sysPorts; }
  const WCHAR* LogName() const override { return u"CHvFWSystemServiceCollection"; }
};

// Its members can be changed, not added or removed: CreateNew and the settings
// operations answer HVERROR_READ_ONLY, so an Apply stops at the first pending change of
// its membership.
class ATL_NO_VTABLE CHvFWIDSSettingCollection : public CHvFWConfigCollection<RecordList<CIDS>, CHvFWIDSSetting> {
 public:
  CHvFWIDSSettingCollection() : CHvFWConfigCollection(PTX_SETTINGS_DIRTY_IDS) {}

  STDMETHODIMP CreateNew(VARIANT* ppDisp, LONG* plResult) override;

 protected:
  RecordList<CIDS>* KindList(CPtxApiSettings& settings) override { return &settings.idsRules; }
  const WCHAR* LogName() const override { return u"CHvFWIDSSettingCollection"; }
  HRESULT AddToSettings(IHvConfig* member, LONG* plResult) override;
  HRESULT RemoveFromSettings(IHvConfig* member, LONG* plResult) override;
  HRESULT RemoveAllFromSettings(LONG* plResult) override;
};
