// "HNetCfg.FwPolicy2": the current firewall's profile switches and rules.
#include "rule_objects.h"

#include <win32/text/format.h>

namespace plat::netfw {
namespace {

// Only the three single profile values pass. A combined mask such as NET_FW_PROFILE2_DOMAIN |
// NET_FW_PROFILE2_PRIVATE, or any other number, makes the callers return E_INVALIDARG.
bool IsProfile(NET_FW_PROFILE_TYPE2 profile) {
  return profile == NET_FW_PROFILE2_DOMAIN || profile == NET_FW_PROFILE2_PRIVATE || profile == NET_FW_PROFILE2_PUBLIC;
}

// The object behind CLSID_NetFwPolicy2 reads and switches the firewall per profile and hands out
// the rule list. Every other member returns E_NOTIMPL, whatever its arguments.
class ATL_NO_VTABLE FirewallPolicy2 : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                      public ATL::CComCoClass<FirewallPolicy2, &CLSID_NetFwPolicy2>,
                                      public VtableOnly<INetFwPolicy2> {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(FirewallPolicy2)
  COM_INTERFACE_ENTRY(INetFwPolicy2)
  COM_INTERFACE_ENTRY2(IDispatch, INetFwPolicy2)
  END_COM_MAP()

  HRESULT FinalConstruct() { return Injected(u"IClassFactory::CreateInstance", u"HNetCfg.FwPolicy2"); }

  STDMETHODIMP get_CurrentProfileTypes(LONG*) override { return E_NOTIMPL; }
  // Checks run in a fixed order: null out-pointer, then profile, then GetFlag. GetFlag keys a
  // failure set by a test on the profile number as text, e.g. "2" for NET_FW_PROFILE2_PRIVATE, and
  // otherwise writes the stored switch.
  STDMETHODIMP get_FirewallEnabled(NET_FW_PROFILE_TYPE2 profile, VARIANT_BOOL* enabled) override {
    if (enabled == nullptr) return E_POINTER;
    if (!IsProfile(profile)) return E_INVALIDARG;
    return GetFlag(u"INetFwPolicy2::get_FirewallEnabled", FormatW(u"%d", profile), FirewallEnabled(profile), enabled);
  }
  // Any value but 0 switches the profile on.
  STDMETHODIMP put_FirewallEnabled(NET_FW_PROFILE_TYPE2 profile, VARIANT_BOOL enabled) override {
    if (!IsProfile(profile)) return E_INVALIDARG;
    // The test-set failure is checked before anything is written, so a failed call leaves the
    // stored switch as it was.
    const HRESULT hr = Injected(u"INetFwPolicy2::put_FirewallEnabled", FormatW(u"%d", profile));
    if (FAILED(hr)) return hr;
    // SetFirewallEnabled reports a Win32 status, which HRESULT_FROM_WIN32 turns into the COM
    // result.
    const LSTATUS status = SetFirewallEnabled(profile, enabled != VARIANT_FALSE);
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
  }
  STDMETHODIMP get_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP put_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT) override { return E_NOTIMPL; }
  STDMETHODIMP get_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_NotificationsDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_NotificationsDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP put_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override {
    return E_NOTIMPL;
  }
  // The out-pointer is cleared first, so every failure below hands back null.
  STDMETHODIMP get_Rules(INetFwRules** rules) override {
    if (rules == nullptr) return E_POINTER;
    *rules = nullptr;
    const HRESULT hr = Injected(u"INetFwPolicy2::get_Rules");
    if (FAILED(hr)) return hr;
    // The collection keeps its own vector of the rules as they are at this call, so rules changed
    // later are not seen through it.
    return NewObject<RulesObject>(rules, u"INetFwRules", Rules());
  }
  STDMETHODIMP get_ServiceRestriction(INetFwServiceRestriction**) override { return E_NOTIMPL; }
  STDMETHODIMP EnableRuleGroup(LONG, BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP IsRuleGroupEnabled(LONG, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP RestoreLocalFirewallDefaults() override { return E_NOTIMPL; }
  STDMETHODIMP get_DefaultInboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION*) override { return E_NOTIMPL; }
  STDMETHODIMP put_DefaultInboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION) override { return E_NOTIMPL; }
  STDMETHODIMP get_DefaultOutboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION*) override { return E_NOTIMPL; }
  STDMETHODIMP put_DefaultOutboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION) override { return E_NOTIMPL; }
  STDMETHODIMP get_IsRuleGroupCurrentlyEnabled(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP get_LocalPolicyModifyState(NET_FW_MODIFY_STATE*) override { return E_NOTIMPL; }
};

}  // namespace

// Adds the class to ATL's object map, which is how the module's DllGetClassObject finds and builds
// it.
OBJECT_ENTRY_AUTO(CLSID_NetFwPolicy2, FirewallPolicy2)

}  // namespace plat::netfw
