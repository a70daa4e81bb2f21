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

// The firewall service as an application: its state, start and stop. GetState answers
// one of the HVAPP_STATE_ values.
struct IHvApp2 : IUnknown {
  STDMETHOD(GetState)(ULONG* state, LONG* result) PURE;
  STDMETHOD(Enable)(LONG enable, LONG* result) PURE;
  STDMETHOD(Start)(LONG* result) PURE;
  STDMETHOD(Shutdown)(LONG* result) PURE;
};
DECLARE_INTERFACE_IID(IHvApp2, "E24DB400-8C4C-4C14-8D35-85370A176F3F")

struct IHvVersion : IUnknown {
  STDMETHOD(GetVersion)(LPWSTR* version, LONG* result) PURE;
  STDMETHOD(CheckComponents)(LPWSTR* missingComponents, LONG* result) PURE;
};
DECLARE_INTERFACE_IID(IHvVersion, "303AEE53-E703-4395-A3FA-63ECF82AAEEC")

inline constexpr ULONG HVAPP_STATE_RUNNING = 1;
inline constexpr ULONG HVAPP_STATE_STOPPING = 3;
inline constexpr ULONG HVAPP_STATE_STOPPED = 4;
inline constexpr ULONG HVAPP_STATE_STARTING = 5;

// The configuration root of PtxApi, and that of the OEM facade.
class HvPersonalFirewallConfig;
DECLARE_CLASS_CLSID(HvPersonalFirewallConfig, "AAC05D4F-D3FC-4D85-B706-55ECE9CE6DCA")
class HvPersonalFirewallConfigOEM;
DECLARE_CLASS_CLSID(HvPersonalFirewallConfigOEM, "F8FDC79F-E062-48B0-946D-45DE13685593")

// PtxApi's application and version objects.
class HvPersonalFirewallApp;
DECLARE_CLASS_CLSID(HvPersonalFirewallApp, "01A3B960-21A7-4231-909E-7597D17EF4A5")
class HvPersonalFirewallVersion;
DECLARE_CLASS_CLSID(HvPersonalFirewallVersion, "BA041363-3548-4CBA-BDB8-9338683BB8BC")

// The library that describes the API's interfaces to scripting callers, and the OEM
// facade's.
inline constexpr GUID LIBID_ZuREDor = plat::com::GuidFromText("65E4052C-131C-441E-B35E-357354A8BCD3");
inline constexpr GUID LIBID_PTXOEMLib = plat::com::GuidFromText("BBA967AA-9CC4-4B9B-86A9-2A1DBD879836");

// Configuration categories (GetConfig).
inline constexpr LONG HVFWCONFIG_SECURITY_SETTINGS = 100;
inline constexpr LONG HVFWCONFIG_ALERT_SETTINGS = 101;
inline constexpr LONG HVFWCONFIG_LOG_SETTINGS = 102;
inline constexpr LONG HVFWCONFIG_IP_RULES = 103;
inline constexpr LONG HVFWCONFIG_SYSTEM_SERVICES = 105;
inline constexpr LONG HVFWCONFIG_INTERNET_APPLICATIONS = 106;
inline constexpr LONG HVFWCONFIG_GLOBAL_TRAFFIC = 108;
inline constexpr LONG HVFWCONFIG_APPLICATION_TRAFFIC = 109;
inline constexpr LONG HVFWCONFIG_ACTIVE_CONNECTIONS = 110;
inline constexpr LONG HVFWCONFIG_IDS_SETTINGS = 113;
inline constexpr LONG HVFWCONFIG_ENABLEFIREWALLSETTINGS = 114;
inline constexpr LONG HVFWCONFIG_OEM_SETTINGS = 115;

// Properties of the security settings (category 100). The two negative ones change the
// settings copy the configuration root shares: the cookie of the service subscriber not
// told of this copy's saves, and whether Apply saves at all.
inline constexpr LONG HVFW_SECURITY_SETTING_LEVEL = 0;
inline constexpr LONG HVFW_SECURITY_SETTING_LOG_INTRUSIONS = 1;
inline constexpr LONG HVFW_SECURITY_SETTING_ALLOW_ICMP = 2;
inline constexpr LONG HVFW_SECURITY_SETTING_BOOT_TIME_PROTECTION = 4;
inline constexpr LONG HVFW_SECURITY_SETTING_RESTORE_DEFAULTS = 5;
inline constexpr LONG HVFW_SECURITY_SETTING_UDP_TRACKING = 7;
inline constexpr LONG HVFW_SECURITY_SETTING_ENABLE_SOLVIQUE = 8;
inline constexpr LONG HVFW_SECURITY_SETTING_HIPS_ENABLED = 9;
inline constexpr LONG HVFW_SECURITY_SETTING_HIPS_LEVEL = 10;
inline constexpr LONG HVFW_SECURITY_SETTING_WINFW_SYNC = 11;
inline constexpr LONG HVFW_SECURITY_SETTING_NOTIFY_COOKIE = -1;
inline constexpr LONG HVFW_SECURITY_SETTING_SAVE_ON_APPLY = -2;

// Property of the alert settings (category 101): 0 off, 1 display only, 2 automatic.
inline constexpr LONG HVFW_ALERT_SETTING_SMART_RECOMMENDATION = 1;

// Properties of the log settings (category 102).
inline constexpr LONG HVFW_LOG_SETTING_ENABLE = 0;
inline constexpr LONG HVFW_LOG_SETTING_ICMP = 3;
inline constexpr LONG HVFW_LOG_SETTING_BANNED_IP = 4;
inline constexpr LONG HVFW_LOG_SETTING_SYSTEM_PORTS = 5;
inline constexpr LONG HVFW_LOG_SETTING_UNKNOWN_PORTS = 6;
inline constexpr LONG HVFW_LOG_SETTING_IGNORE_PORTS = 7;
inline constexpr LONG HVFW_LOG_SETTING_IGNORED_PORT_LIST = 8;
inline constexpr LONG HVFW_LOG_SETTING_BLOCKED_APPS = 11;

// Property of the firewall's on/off switch (category 114).
inline constexpr LONG HVFW_ENABLE_SETTING_ENABLE_FIREWALL = 0;

// Properties of the OEM settings (category 115).
inline constexpr LONG HVFW_OEM_BOOT_TIME_PROTECTION = 0;
inline constexpr LONG HVFW_OEM_SECURITY_LEVEL = 1;
inline constexpr LONG HVFW_OEM_ALLOW_ICMP = 2;
inline constexpr LONG HVFW_OEM_LOG_INTRUSIONS = 4;
inline constexpr LONG HVFW_OEM_SMART_RECOMMENDATION = 6;
inline constexpr LONG HVFW_OEM_ENABLE_LOGGING = 7;
inline constexpr LONG HVFW_OEM_LOG_ICMP = 10;
inline constexpr LONG HVFW_OEM_LOG_BANNED_IP = 11;
inline constexpr LONG HVFW_OEM_LOG_SYSTEM_PORTS = 12;
inline constexpr LONG HVFW_OEM_LOG_UNKNOWN_PORTS = 13;
inline constexpr LONG HVFW_OEM_ENABLE_FIREWALL = 14;
inline constexpr LONG HVFW_OEM_UI_MASK = 15;
inline constexpr LONG HVFW_OEM_PROBLEM_DISABLED = 16;
inline constexpr LONG HVFW_OEM_PROBLEM_SERVICE = 18;
inline constexpr LONG HVFW_OEM_ALT_CHECK = 19;
inline constexpr LONG HVFW_OEM_NO_NETWORK_ALERT = 20;
inline constexpr LONG HVFW_OEM_AUTO_TRUST_NETWORK = 23;
inline constexpr LONG HVFW_OEM_SUPPRESS_NEW_NETWORK = 24;
inline constexpr LONG HVFW_OEM_PROBLEM_TRUSTING = 25;
inline constexpr LONG HVFW_OEM_LOG_BLOCKED_APPS = 27;
inline constexpr LONG HVFW_OEM_UDP_TRACKING = 28;
inline constexpr LONG HVFW_OEM_SHOWOUTBOUNDSYSTEMPORTS = 29;
inline constexpr LONG HVFW_OEM_RESERVED_30 = 30;
inline constexpr LONG HVFW_OEM_KEEP_USER_SETTINGS = 31;
inline constexpr LONG HVFW_OEM_ENABLE_SOLVIQUE = 33;
inline constexpr LONG HVFW_OEM_SUPPRESS_SOLVIQUE_ALERT = 34;
inline constexpr LONG HVFW_OEM_SOLVIQUE_THRESHOLD = 35;
inline constexpr LONG HVFW_OEM_DISABLE_CTRL_FOLDER_CHECK = 36;
inline constexpr LONG HVFW_OEM_HIPS_ENABLED = 37;
inline constexpr LONG HVFW_OEM_HIPS_LEVEL = 38;
inline constexpr LONG HVFW_OEM_HIPS_SUPPRESS_ALERT = 39;
inline constexpr LONG HVFW_OEM_WINFW_SYNC = 40;

// Properties of a program rule (category 106). Its permission is one of the
// HVFW_APPLICATION_PERMISSION_ values (idl/hvfw_events.h) in the low byte, flag bits above.
inline constexpr LONG HVFW_APPRULE_MD5 = 1;
inline constexpr LONG HVFW_APPRULE_PATH = 2;
inline constexpr LONG HVFW_APPRULE_PERMISSION = 3;
inline constexpr LONG HVFW_APPRULE_SYSTEM = 5;
inline constexpr LONG HVFW_APPRULE_SOLVIQUE = 6;
inline constexpr LONG HVFW_APPRULE_SCOPE = 7;

// Properties of an IP rule (category 103). Dates are automation dates; an expiration of
// -1.0 means never.
inline constexpr LONG HVFW_IPRULE_ENABLED = 1;
inline constexpr LONG HVFW_IPRULE_FROM = 3;
inline constexpr LONG HVFW_IPRULE_TO = 4;
inline constexpr LONG HVFW_IPRULE_EXPIRATION = 5;
inline constexpr LONG HVFW_IPRULE_DATE_MODIFIED = 6;
inline constexpr LONG HVFW_IPRULE_DESCRIPTION = 7;
inline constexpr LONG HVFW_IPRULE_AUTO_CREATED = 8;
inline constexpr LONG HVFW_IPRULE_MAC = 9;
inline constexpr LONG HVFW_IPRULE_ACCESS_LEVEL = 11;
inline constexpr LONG HVFW_IPRULE_SOLVIQUE_FLAG = 12;
inline constexpr LONG HVFW_IPRULE_SOLVIQUE_LAST_ACCESS = 13;
inline constexpr LONG HVFW_IPRULE_APP_PATH = 14;
inline constexpr LONG HVFW_IPRULE_DOMAIN = 15;

// Properties of an intrusion-detection rule (category 113).
inline constexpr LONG HVFW_IDS_ID = 0;
inline constexpr LONG HVFW_IDS_VALUE = 1;

// Properties of a system-service rule (category 105): ids 5 to 8 are its port lists
// (UDP local, UDP remote, TCP local, TCP remote), collections of port ranges.
inline constexpr LONG HVFW_SYSSERVICE_NAME = 0;
inline constexpr LONG HVFW_SYSSERVICE_CATEGORY = 1;
inline constexpr LONG HVFW_SYSSERVICE_DESCRIPTION = 2;
inline constexpr LONG HVFW_SYSSERVICE_ENABLED = 4;
inline constexpr LONG HVFW_SYSSERVICE_PORTS = 5;
inline constexpr LONG HVFW_SYSSERVICE_UDP_LOCAL_PORTS = 5;
inline constexpr LONG HVFW_SYSSERVICE_UDP_REMOTE_PORTS = 6;
inline constexpr LONG HVFW_SYSSERVICE_TCP_LOCAL_PORTS = 7;
inline constexpr LONG HVFW_SYSSERVICE_TCP_REMOTE_PORTS = 8;
inline constexpr LONG HVFW_SYSSERVICE_RESOURCE_ID = 9;
inline constexpr LONG HVFW_SYSSERVICE_FORWARD = 10;
inline constexpr LONG HVFW_SYSSERVICE_STANDARD_ONLY = 11;
inline constexpr LONG HVFW_SYSSERVICE_WINFW_SYNC = 12;

// Properties of one port range of a system-service rule's port list.
inline constexpr LONG HVFW_SYSPORT_FIRST = 0;
inline constexpr LONG HVFW_SYSPORT_LAST = 1;

// Properties of one program's traffic (category 109): its path, then its per-check and
// hourly series as collections of counter pairs.
inline constexpr LONG HVFW_APPTRAFFIC_PATH = 0;

// Properties of one active connection or open endpoint (category 110).
inline constexpr LONG HVFW_CONNECTION_APPLICATION = 0;
inline constexpr LONG HVFW_CONNECTION_REMOTE_ADDRESS = 1;
inline constexpr LONG HVFW_CONNECTION_PORT = 2;
inline constexpr LONG HVFW_CONNECTION_LISTENING = 3;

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
