// "HNetCfg.FwMgr": the first firewall's manager, its local policy and profiles.
#include "legacy_items.h"

#include <win32/text/format.h>

namespace plat::netfw {
namespace {

// The current firewall's profile that a first-firewall profile switches.
LONG SwitchOf(NET_FW_PROFILE_TYPE type) { return type == NET_FW_PROFILE_DOMAIN ? 1 : 2; }

// Represents one first-firewall profile, domain or standard. It keeps only its type and reads the
// netfw state when a call is made, so each switch read and each list handed out reflect the
// registry at that moment.
class ATL_NO_VTABLE ProfileObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                    public VtableOnly<INetFwProfile> {
 public:
  // IDispatch is answered with the INetFwProfile pointer, the object's only dispatch interface.
  BEGIN_COM_MAP(ProfileObject)
  COM_INTERFACE_ENTRY(INetFwProfile)
  COM_INTERFACE_ENTRY2(IDispatch, INetFwProfile)
  END_COM_MAP()

  void Init(NET_FW_PROFILE_TYPE type) {
    type_ = type;
    // argument_ is the type as decimal text, such as "1" for the standard profile. A fault set as
    // "INetFwProfile::get_Type(1)" matches it.
    argument_ = FormatW(u"%d", type);
  }

  STDMETHODIMP get_Type(NET_FW_PROFILE_TYPE* type) override {
    return GetNumber(u"INetFwProfile::get_Type", argument_, type_, type);
  }
  STDMETHODIMP get_FirewallEnabled(VARIANT_BOOL* enabled) override {
    // Through SwitchOf, the domain profile reads the current firewall's domain switch (1), and
    // standard reads the private switch (2).
    return GetFlag(u"INetFwProfile::get_FirewallEnabled", argument_, FirewallEnabled(SwitchOf(type_)), enabled);
  }
  // Any value but 0 switches the profile on.
  STDMETHODIMP put_FirewallEnabled(VARIANT_BOOL enabled) override {
    // A failing result from Injected stops the call before the switch is written.
    const HRESULT hr = Injected(u"INetFwProfile::put_FirewallEnabled", argument_);
    if (FAILED(hr)) return hr;
    const LSTATUS status = SetFirewallEnabled(SwitchOf(type_), enabled != VARIANT_FALSE);
    // The registry write's Win32 status is turned into an HRESULT.
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
  }
  // These settings answer E_NOTIMPL without touching their arguments.
  STDMETHODIMP get_ExceptionsNotAllowed(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_ExceptionsNotAllowed(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_NotificationsDisabled(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_NotificationsDisabled(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_UnicastResponsesToMulticastBroadcastDisabled(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_UnicastResponsesToMulticastBroadcastDisabled(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_RemoteAdminSettings(INetFwRemoteAdminSettings**) override { return E_NOTIMPL; }
  STDMETHODIMP get_IcmpSettings(INetFwIcmpSettings**) override { return E_NOTIMPL; }
  // The three list getters differ only in the collection type, its interface name, and which
  // member of LegacyProfile is passed.
  STDMETHODIMP get_GloballyOpenPorts(INetFwOpenPorts** ports) override {
    return List<OpenPortsObject>(u"INetFwProfile::get_GloballyOpenPorts", u"INetFwOpenPorts", ports,
                                 &LegacyProfile::ports);
  }
  STDMETHODIMP get_Services(INetFwServices** services) override {
    return List<ServicesObject>(u"INetFwProfile::get_Services", u"INetFwServices", services,
                                &LegacyProfile::services);
  }
  STDMETHODIMP get_AuthorizedApplications(INetFwAuthorizedApplications** applications) override {
    return List<AuthorizedApplicationsObject>(u"INetFwProfile::get_AuthorizedApplications",
                                              u"INetFwAuthorizedApplications", applications,
                                              &LegacyProfile::applications);
  }

 private:
  // List clears the out pointer before the fault check, so a failed call leaves null. It reads the
  // profile's lists from the state at this moment through LegacyProfileOf, and the pointer to
  // member picks one of them.
  template <class Collection, class Interface, class Items>
  HRESULT List(const char16_t* call, const char16_t* name, Interface** out, Items LegacyProfile::*items) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const HRESULT hr = Injected(call, argument_);
    if (FAILED(hr)) return hr;
    return NewObject<Collection>(out, name, LegacyProfileOf(type_).*items);
  }

  NET_FW_PROFILE_TYPE type_ = NET_FW_PROFILE_STANDARD;
  std::u16string argument_;
};

// Whatever number the state holds is cast to the enum unchanged.
NET_FW_PROFILE_TYPE CurrentType() { return static_cast<NET_FW_PROFILE_TYPE>(CurrentLegacyProfile()); }

// The local policy holds no state of its own, and every profile it hands out is a new object.
class ATL_NO_VTABLE PolicyObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                   public VtableOnly<INetFwPolicy> {
 public:
  BEGIN_COM_MAP(PolicyObject)
  COM_INTERFACE_ENTRY(INetFwPolicy)
  COM_INTERFACE_ENTRY2(IDispatch, INetFwPolicy)
  END_COM_MAP()

  void Init() {}

  STDMETHODIMP get_CurrentProfile(INetFwProfile** profile) override {
    if (profile == nullptr) return E_POINTER;
    *profile = nullptr;
    const HRESULT hr = Injected(u"INetFwPolicy::get_CurrentProfile");
    // The current type is looked up when the profile is created. The new profile keeps that type
    // even if the current profile changes later.
    return FAILED(hr) ? hr : NewObject<ProfileObject>(profile, CurrentType());
  }
  STDMETHODIMP GetProfileByType(NET_FW_PROFILE_TYPE type, INetFwProfile** profile) override {
    if (profile == nullptr) return E_POINTER;
    *profile = nullptr;
    // NET_FW_PROFILE_CURRENT is resolved before validation. After the check below, the fault
    // argument and the new profile carry 0 or 1, never 2.
    if (type == NET_FW_PROFILE_CURRENT) type = CurrentType();
    // Any other value, NET_FW_PROFILE_TYPE_MAX included, is rejected before the fault check.
    if (type != NET_FW_PROFILE_DOMAIN && type != NET_FW_PROFILE_STANDARD) return E_INVALIDARG;
    const HRESULT hr = Injected(u"INetFwPolicy::GetProfileByType", FormatW(u"%d", type));
    return FAILED(hr) ? hr : NewObject<ProfileObject>(profile, type);
  }
};

// This is the only class in this file with an object map entry; the policy and the profiles are
// reached through it.
class ATL_NO_VTABLE FirewallManager : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                      public ATL::CComCoClass<FirewallManager, &CLSID_NetFwMgr>,
                                      public VtableOnly<INetFwMgr> {
 public:
  // Registry entries come from RegisterFirewallClasses, so ATL's own registration is turned off.
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(FirewallManager)
  COM_INTERFACE_ENTRY(INetFwMgr)
  COM_INTERFACE_ENTRY2(IDispatch, INetFwMgr)
  END_COM_MAP()

  HRESULT FinalConstruct() { return Injected(u"IClassFactory::CreateInstance", u"HNetCfg.FwMgr"); }

  STDMETHODIMP get_LocalPolicy(INetFwPolicy** policy) override {
    if (policy == nullptr) return E_POINTER;
    *policy = nullptr;
    const HRESULT hr = Injected(u"INetFwMgr::get_LocalPolicy");
    return FAILED(hr) ? hr : NewObject<PolicyObject>(policy);
  }
  STDMETHODIMP get_CurrentProfileType(NET_FW_PROFILE_TYPE* type) override {
    // An empty argument means only a fault set for the bare call name applies.
    return GetNumber(u"INetFwMgr::get_CurrentProfileType", {}, CurrentType(), type);
  }
  // Restoring defaults and the two allow checks answer E_NOTIMPL.
  STDMETHODIMP RestoreDefaults() override { return E_NOTIMPL; }
  STDMETHODIMP IsPortAllowed(BSTR, NET_FW_IP_VERSION, LONG, BSTR, NET_FW_IP_PROTOCOL, VARIANT*, VARIANT*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP IsIcmpTypeAllowed(NET_FW_IP_VERSION, BSTR, BYTE, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
};

}  // namespace

// Adds FirewallManager to ATL's object map, so the module's class factory can create it for
// CLSID_NetFwMgr.
OBJECT_ENTRY_AUTO(CLSID_NetFwMgr, FirewallManager)

}  // namespace plat::netfw
