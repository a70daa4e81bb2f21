// The automation API's configuration objects as their clients call them: the
// configuration root (PtxApi, and the OEM facade's class beside it) and the interface of
// one configuration category. Methods stand in vtable order; each reports a product
// result code in its last parameter, whose low 17 bits set mean failure.
#pragma once

#include <oaidl.h>
#include <objbase.h>

struct IHvConfigCategory : IUnknown {
  // A new configuration object of a category, as VT_DISPATCH.
  STDMETHOD(GetConfig)(LONG configCategoryId, VARIANT* config, LONG* result) PURE;
};
DECLARE_INTERFACE_IID(IHvConfigCategory, "726BB5BE-E3FF-4555-9745-9E19FC9C29DF")

struct IHvFW : IHvConfigCategory {
  STDMETHOD(Enable)(LONG* result) PURE;
  STDMETHOD(Disable)(LONG* result) PURE;
  STDMETHOD(UpdateOEM)(LONG* result) PURE;
  STDMETHOD(UpdateData)(LONG* result) PURE;
};
DECLARE_INTERFACE_IID(IHvFW, "E2C800F1-31DF-425F-81C9-1D85037D086B")

// The interface of one category's configuration object: numbered properties read and
// changed in the object's working copy, then applied to the firewall service.
struct IHvConfig : IUnknown {
  STDMETHOD(GetValue)(LONG propertyId, VARIANT* value, LONG* result) PURE;
  STDMETHOD(SetValue)(LONG propertyId, VARIANT value, LONG* result) PURE;
  STDMETHOD(Apply)(LONG* result) PURE;
};
DECLARE_INTERFACE_IID(IHvConfig, "D1E8EE41-A6D1-4B8D-BE29-616CCDBE80A8")

// A collection of configuration items (rules, ports, traffic buckets): items are added and
// removed in the collection's working copy, then applied.
struct IHvCollection : IUnknown {
  // An enumerator (IEnumVARIANT) of VARIANTs holding the items.
  STDMETHOD(get__NewEnum)(IUnknown** enumerator) PURE;
  STDMETHOD(AddItem)(VARIANT value, LONG* result) PURE;
  STDMETHOD(RemoveItem)(VARIANT value, LONG* result) PURE;
  STDMETHOD(RemoveAll)(LONG* result) PURE;
  STDMETHOD(Apply)(LONG* result) PURE;
  STDMETHOD(Count)(LONG* count) PURE;
};
DECLARE_INTERFACE_IID(IHvCollection, "590AB12E-F706-4BA8-9D08-A1EEC69A687D")

struct IHvFWConfigCollection : IHvCollection {
  // A new item not yet in the collection, as VT_DISPATCH.
  STDMETHOD(CreateNew)(VARIANT* item, LONG* result) PURE;
};
DECLARE_INTERFACE_IID(IHvFWConfigCollection, "BE123DA6-49D9-4870-9B03-C1147EF45799")

// The configuration root of PtxApi, and that of the OEM facade.
class HvPersonalFirewallConfig;
DECLARE_CLASS_CLSID(HvPersonalFirewallConfig, "AAC05D4F-D3FC-4D85-B706-55ECE9CE6DCA")
class HvPersonalFirewallConfigOEM;
DECLARE_CLASS_CLSID(HvPersonalFirewallConfigOEM, "F8FDC79F-E062-48B0-946D-45DE13685593")

// Configuration category of the firewall's on/off switch, and its property.
inline constexpr LONG HVFWCONFIG_ENABLEFIREWALLSETTINGS = 114;
inline constexpr LONG HVFW_ENABLE_SETTING_ENABLE_FIREWALL = 0;

// Product result codes.
inline constexpr LONG HVERROR_SUCCESS = 0x06020000;
inline constexpr LONG HVERROR_FAILED = 0x06020001;
inline constexpr LONG HVERROR_READ_ONLY = 0x06020003;
inline constexpr LONG HVERROR_UNKNOWN_CATEGORY = 0x06020005;
inline constexpr LONG HVERROR_UNKNOWN_PROPERTY = 0x06020006;
inline constexpr LONG HVERROR_SERVICE_NOT_RUNNING = 0x06020008;
// The bits of a product result that tell a failure.
inline constexpr LONG HVERROR_FAILURE_MASK = 0x1FFFF;

// Whether a call of the API failed: an HRESULT other than S_OK, or a product result
// with any failure bit set.
inline bool HvApiCallFailed(HRESULT hr, LONG result) { return hr != S_OK || (result & HVERROR_FAILURE_MASK) != 0; }
