// The Windows Firewall's automation interfaces: the policy of the current firewall
// (INetFwPolicy2 with its rules) and the older manager of the first firewall
// (INetFwMgr, its policy and profiles with authorized applications, globally open ports
// and services). Slots stand in their home order; the stand-in (FirewallAPI.dll, see
// netfw/state.h) implements what the product calls and answers E_NOTIMPL elsewhere.
// The enumerations are int-sized, as at home, and hold values they do not name (the
// Remote Assistance service's type 999, say).
#pragma once

#include <oaidl.h>
#include <objbase.h>

// These are the first firewall's profiles, counted from 0. NET_FW_PROFILE_CURRENT names whichever
// of domain or standard is in force rather than a third profile, and the _MAX member only bounds
// the range.
enum NET_FW_PROFILE_TYPE : int {
  NET_FW_PROFILE_DOMAIN = 0,
  NET_FW_PROFILE_STANDARD = 1,
  NET_FW_PROFILE_CURRENT = 2,
  NET_FW_PROFILE_TYPE_MAX = 3,
};

// The current firewall's profiles are single bits, so several can be combined in one mask.
// NET_FW_PROFILE2_ALL sets every bit of a positive int, not just the three named ones.
enum NET_FW_PROFILE_TYPE2 : int {
  NET_FW_PROFILE2_DOMAIN = 0x1,
  NET_FW_PROFILE2_PRIVATE = 0x2,
  NET_FW_PROFILE2_PUBLIC = 0x4,
  NET_FW_PROFILE2_ALL = 0x7FFFFFFF,
};

// V4 and V6 count from 0, ANY covers both, and _MAX is one past the last value.
enum NET_FW_IP_VERSION : int {
  NET_FW_IP_VERSION_V4 = 0,
  NET_FW_IP_VERSION_V6 = 1,
  NET_FW_IP_VERSION_ANY = 2,
  NET_FW_IP_VERSION_MAX = 3,
};

// The state records store these same numbers in their scope fields.
enum NET_FW_SCOPE : int {
  NET_FW_SCOPE_ALL = 0,
  NET_FW_SCOPE_LOCAL_SUBNET = 1,
  NET_FW_SCOPE_CUSTOM = 2,
  NET_FW_SCOPE_MAX = 3,
};

// TCP and UDP use their IP protocol numbers. ANY is 256, which lies outside the range of one byte,
// so it cannot collide with a protocol number.
enum NET_FW_IP_PROTOCOL : int {
  NET_FW_IP_PROTOCOL_TCP = 6,
  NET_FW_IP_PROTOCOL_UDP = 17,
  NET_FW_IP_PROTOCOL_ANY = 256,
};

// INetFwServices::Item looks a service up by this type, not by name.
enum NET_FW_SERVICE_TYPE : int {
  NET_FW_SERVICE_FILE_AND_PRINT = 0,
  NET_FW_SERVICE_UPNP = 1,
  NET_FW_SERVICE_REMOTE_DESKTOP = 2,
  NET_FW_SERVICE_NONE = 3,
  NET_FW_SERVICE_TYPE_MAX = 4,
};

// Directions start at 1, so 0 is not a direction.
enum NET_FW_RULE_DIRECTION : int {
  NET_FW_RULE_DIR_IN = 1,
  NET_FW_RULE_DIR_OUT = 2,
  NET_FW_RULE_DIR_MAX = 3,
};

// Block is 0, so a zeroed NET_FW_ACTION reads as block.
enum NET_FW_ACTION : int {
  NET_FW_ACTION_BLOCK = 0,
  NET_FW_ACTION_ALLOW = 1,
  NET_FW_ACTION_MAX = 2,
};

// These are the values get_LocalPolicyModifyState on INetFwPolicy2 reports.
enum NET_FW_MODIFY_STATE : int {
  NET_FW_MODIFY_STATE_OK = 0,
  NET_FW_MODIFY_STATE_GP_OVERRIDE = 1,
  NET_FW_MODIFY_STATE_INBOUND_BLOCKED = 2,
};

// Settings objects that nothing here reaches: only their names stand in the slots.
struct INetFwRemoteAdminSettings;
struct INetFwIcmpSettings;
struct INetFwServiceRestriction;

// ---- the first firewall's objects --------------------------------------------------

struct INetFwOpenPort : IDispatch {
  // Each property's get sits directly before its put. Moving any method shifts the slot of every
  // method after it and breaks binary callers that expect this layout.
  STDMETHOD(get_Name)(BSTR* name) PURE;
  STDMETHOD(put_Name)(BSTR name) PURE;
  STDMETHOD(get_IpVersion)(NET_FW_IP_VERSION* ipVersion) PURE;
  STDMETHOD(put_IpVersion)(NET_FW_IP_VERSION ipVersion) PURE;
  STDMETHOD(get_Protocol)(NET_FW_IP_PROTOCOL* ipProtocol) PURE;
  STDMETHOD(put_Protocol)(NET_FW_IP_PROTOCOL ipProtocol) PURE;
  STDMETHOD(get_Port)(LONG* portNumber) PURE;
  STDMETHOD(put_Port)(LONG portNumber) PURE;
  STDMETHOD(get_Scope)(NET_FW_SCOPE* scope) PURE;
  STDMETHOD(put_Scope)(NET_FW_SCOPE scope) PURE;
  STDMETHOD(get_RemoteAddresses)(BSTR* remoteAddrs) PURE;
  STDMETHOD(put_RemoteAddresses)(BSTR remoteAddrs) PURE;
  STDMETHOD(get_Enabled)(VARIANT_BOOL* enabled) PURE;
  STDMETHOD(put_Enabled)(VARIANT_BOOL enabled) PURE;
  // BuiltIn has only a getter, so it is read-only.
  STDMETHOD(get_BuiltIn)(VARIANT_BOOL* builtIn) PURE;
};
DECLARE_INTERFACE_IID(INetFwOpenPort, "E0483BA0-47FF-4D9C-A6D6-7741D0B195F7")

struct INetFwOpenPorts : IDispatch {
  // Count, Add, Remove, Item and _NewEnum form the usual automation collection.
  STDMETHOD(get_Count)(LONG* count) PURE;
  STDMETHOD(Add)(INetFwOpenPort* port) PURE;
  // Remove and Item identify a port by its number and protocol together, not by name.
  STDMETHOD(Remove)(LONG portNumber, NET_FW_IP_PROTOCOL ipProtocol) PURE;
  STDMETHOD(Item)(LONG portNumber, NET_FW_IP_PROTOCOL ipProtocol, INetFwOpenPort** openPort) PURE;
  // The double underscore comes from the property name _NewEnum, which automation clients use to
  // walk the collection.
  STDMETHOD(get__NewEnum)(IUnknown** newEnum) PURE;
};
DECLARE_INTERFACE_IID(INetFwOpenPorts, "C0E9D7FA-E07E-430A-B19A-090CE82D92E2")

struct INetFwService : IDispatch {
  STDMETHOD(get_Name)(BSTR* name) PURE;
  // Type and Customized have no setters.
  STDMETHOD(get_Type)(NET_FW_SERVICE_TYPE* type) PURE;
  STDMETHOD(get_Customized)(VARIANT_BOOL* customized) PURE;
  STDMETHOD(get_IpVersion)(NET_FW_IP_VERSION* ipVersion) PURE;
  STDMETHOD(put_IpVersion)(NET_FW_IP_VERSION ipVersion) PURE;
  STDMETHOD(get_Scope)(NET_FW_SCOPE* scope) PURE;
  STDMETHOD(put_Scope)(NET_FW_SCOPE scope) PURE;
  STDMETHOD(get_RemoteAddresses)(BSTR* remoteAddrs) PURE;
  STDMETHOD(put_RemoteAddresses)(BSTR remoteAddrs) PURE;
  STDMETHOD(get_Enabled)(VARIANT_BOOL* enabled) PURE;
  STDMETHOD(put_Enabled)(VARIANT_BOOL enabled) PURE;
  // A service's own open ports come from this getter, which returns the same collection interface
  // a profile uses.
  STDMETHOD(get_GloballyOpenPorts)(INetFwOpenPorts** openPorts) PURE;
};
DECLARE_INTERFACE_IID(INetFwService, "79FD57C8-908E-4A36-9888-D5B3F0A444CF")

struct INetFwServices : IDispatch {
  STDMETHOD(get_Count)(LONG* count) PURE;
  // Services are keyed by NET_FW_SERVICE_TYPE here, not by name as applications and rules are.
  STDMETHOD(Item)(NET_FW_SERVICE_TYPE svcType, INetFwService** service) PURE;
  STDMETHOD(get__NewEnum)(IUnknown** newEnum) PURE;
};
DECLARE_INTERFACE_IID(INetFwServices, "79649BB4-903E-421B-94C9-79848E79F6EE")

struct INetFwAuthorizedApplication : IDispatch {
  STDMETHOD(get_Name)(BSTR* name) PURE;
  STDMETHOD(put_Name)(BSTR name) PURE;
  STDMETHOD(get_ProcessImageFileName)(BSTR* imageFileName) PURE;
  STDMETHOD(put_ProcessImageFileName)(BSTR imageFileName) PURE;
  STDMETHOD(get_IpVersion)(NET_FW_IP_VERSION* ipVersion) PURE;
  STDMETHOD(put_IpVersion)(NET_FW_IP_VERSION ipVersion) PURE;
  STDMETHOD(get_Scope)(NET_FW_SCOPE* scope) PURE;
  STDMETHOD(put_Scope)(NET_FW_SCOPE scope) PURE;
  STDMETHOD(get_RemoteAddresses)(BSTR* remoteAddrs) PURE;
  STDMETHOD(put_RemoteAddresses)(BSTR remoteAddrs) PURE;
  STDMETHOD(get_Enabled)(VARIANT_BOOL* enabled) PURE;
  STDMETHOD(put_Enabled)(VARIANT_BOOL enabled) PURE;
};
DECLARE_INTERFACE_IID(INetFwAuthorizedApplication, "B5E64FFA-C2C5-444E-A301-FB5E00018050")

struct INetFwAuthorizedApplications : IDispatch {
  STDMETHOD(get_Count)(LONG* count) PURE;
  STDMETHOD(Add)(INetFwAuthorizedApplication* app) PURE;
  STDMETHOD(Remove)(BSTR imageFileName) PURE;
  // Applications are keyed by their image file name, which both Remove and Item take.
  STDMETHOD(Item)(BSTR imageFileName, INetFwAuthorizedApplication** app) PURE;
  STDMETHOD(get__NewEnum)(IUnknown** newEnum) PURE;
};
DECLARE_INTERFACE_IID(INetFwAuthorizedApplications, "644EFD52-CCF9-486C-97A2-39F352570B30")

struct INetFwProfile : IDispatch {
  // Type is read-only, and the three put/get pairs that follow are per-profile switches.
  STDMETHOD(get_Type)(NET_FW_PROFILE_TYPE* type) PURE;
  STDMETHOD(get_FirewallEnabled)(VARIANT_BOOL* enabled) PURE;
  STDMETHOD(put_FirewallEnabled)(VARIANT_BOOL enabled) PURE;
  STDMETHOD(get_ExceptionsNotAllowed)(VARIANT_BOOL* notAllowed) PURE;
  STDMETHOD(put_ExceptionsNotAllowed)(VARIANT_BOOL notAllowed) PURE;
  STDMETHOD(get_NotificationsDisabled)(VARIANT_BOOL* disabled) PURE;
  STDMETHOD(put_NotificationsDisabled)(VARIANT_BOOL disabled) PURE;
  STDMETHOD(get_UnicastResponsesToMulticastBroadcastDisabled)(VARIANT_BOOL* disabled) PURE;
  STDMETHOD(put_UnicastResponsesToMulticastBroadcastDisabled)(VARIANT_BOOL disabled) PURE;
  // These two return the settings types that are declared only by name above.
  STDMETHOD(get_RemoteAdminSettings)(INetFwRemoteAdminSettings** remoteAdminSettings) PURE;
  STDMETHOD(get_IcmpSettings)(INetFwIcmpSettings** icmpSettings) PURE;
  // The profile's three lists hang off it: open ports, services and authorized applications.
  STDMETHOD(get_GloballyOpenPorts)(INetFwOpenPorts** openPorts) PURE;
  STDMETHOD(get_Services)(INetFwServices** services) PURE;
  STDMETHOD(get_AuthorizedApplications)(INetFwAuthorizedApplications** apps) PURE;
};
DECLARE_INTERFACE_IID(INetFwProfile, "174A0DDA-E9F9-449D-993B-21AB667CA456")

struct INetFwPolicy : IDispatch {
  // get_CurrentProfile gives the profile in force, while GetProfileByType names one explicitly.
  STDMETHOD(get_CurrentProfile)(INetFwProfile** profile) PURE;
  STDMETHOD(GetProfileByType)(NET_FW_PROFILE_TYPE profileType, INetFwProfile** profile) PURE;
};
DECLARE_INTERFACE_IID(INetFwPolicy, "D46D2478-9AC9-4008-9DC7-5563CE5536CC")

struct INetFwMgr : IDispatch {
  // The manager is the entry point of the first firewall: its local policy leads to the profiles,
  // and each profile leads to its lists.
  STDMETHOD(get_LocalPolicy)(INetFwPolicy** localPolicy) PURE;
  STDMETHOD(get_CurrentProfileType)(NET_FW_PROFILE_TYPE* profileType) PURE;
  STDMETHOD(RestoreDefaults)() PURE;
  // Results come back in VARIANTs rather than typed out values.
  STDMETHOD(IsPortAllowed)(BSTR imageFileName, NET_FW_IP_VERSION ipVersion, LONG portNumber, BSTR localAddress,
                           NET_FW_IP_PROTOCOL ipProtocol, VARIANT* allowed, VARIANT* restricted) PURE;
  STDMETHOD(IsIcmpTypeAllowed)(NET_FW_IP_VERSION ipVersion, BSTR localAddress, BYTE type, VARIANT* allowed,
                               VARIANT* restricted) PURE;
};
DECLARE_INTERFACE_IID(INetFwMgr, "F7898AF5-CAC4-4632-A2EC-DA06E5111AF2")

// ---- the current firewall's policy ---------------------------------------------------

struct INetFwRule : IDispatch {
  STDMETHOD(get_Name)(BSTR* name) PURE;
  STDMETHOD(put_Name)(BSTR name) PURE;
  STDMETHOD(get_Description)(BSTR* desc) PURE;
  STDMETHOD(put_Description)(BSTR desc) PURE;
  STDMETHOD(get_ApplicationName)(BSTR* imageFileName) PURE;
  STDMETHOD(put_ApplicationName)(BSTR imageFileName) PURE;
  STDMETHOD(get_ServiceName)(BSTR* serviceName) PURE;
  STDMETHOD(put_ServiceName)(BSTR serviceName) PURE;
  // Protocol is a plain LONG here rather than NET_FW_IP_PROTOCOL. The state records list 1 for
  // ICMP alongside 6, 17 and 256.
  STDMETHOD(get_Protocol)(LONG* protocol) PURE;
  STDMETHOD(put_Protocol)(LONG protocol) PURE;
  // Ports and addresses travel as text, such as the "*" that the state records default to, rather
  // than as single numbers.
  STDMETHOD(get_LocalPorts)(BSTR* portNumbers) PURE;
  STDMETHOD(put_LocalPorts)(BSTR portNumbers) PURE;
  STDMETHOD(get_RemotePorts)(BSTR* portNumbers) PURE;
  STDMETHOD(put_RemotePorts)(BSTR portNumbers) PURE;
  STDMETHOD(get_LocalAddresses)(BSTR* localAddrs) PURE;
  STDMETHOD(put_LocalAddresses)(BSTR localAddrs) PURE;
  STDMETHOD(get_RemoteAddresses)(BSTR* remoteAddrs) PURE;
  STDMETHOD(put_RemoteAddresses)(BSTR remoteAddrs) PURE;
  STDMETHOD(get_IcmpTypesAndCodes)(BSTR* icmpTypesAndCodes) PURE;
  STDMETHOD(put_IcmpTypesAndCodes)(BSTR icmpTypesAndCodes) PURE;
  STDMETHOD(get_Direction)(NET_FW_RULE_DIRECTION* dir) PURE;
  STDMETHOD(put_Direction)(NET_FW_RULE_DIRECTION dir) PURE;
  // Interfaces travel as a VARIANT, unlike the other list properties, which are BSTRs.
  STDMETHOD(get_Interfaces)(VARIANT* interfaces) PURE;
  STDMETHOD(put_Interfaces)(VARIANT interfaces) PURE;
  STDMETHOD(get_InterfaceTypes)(BSTR* interfaceTypes) PURE;
  STDMETHOD(put_InterfaceTypes)(BSTR interfaceTypes) PURE;
  STDMETHOD(get_Enabled)(VARIANT_BOOL* enabled) PURE;
  STDMETHOD(put_Enabled)(VARIANT_BOOL enabled) PURE;
  STDMETHOD(get_Grouping)(BSTR* context) PURE;
  STDMETHOD(put_Grouping)(BSTR context) PURE;
  // Profiles is a mask of NET_FW_PROFILE_TYPE2 bits passed as a LONG.
  STDMETHOD(get_Profiles)(LONG* profileTypesBitmask) PURE;
  STDMETHOD(put_Profiles)(LONG profileTypesBitmask) PURE;
  STDMETHOD(get_EdgeTraversal)(VARIANT_BOOL* enabled) PURE;
  STDMETHOD(put_EdgeTraversal)(VARIANT_BOOL enabled) PURE;
  STDMETHOD(get_Action)(NET_FW_ACTION* action) PURE;
  STDMETHOD(put_Action)(NET_FW_ACTION action) PURE;
};
DECLARE_INTERFACE_IID(INetFwRule, "AF230D27-BABA-4E42-ACED-F524F22CFCE2")

struct INetFwRules : IDispatch {
  STDMETHOD(get_Count)(LONG* count) PURE;
  STDMETHOD(Add)(INetFwRule* rule) PURE;
  // Rules are keyed by name for Remove and Item.
  STDMETHOD(Remove)(BSTR name) PURE;
  STDMETHOD(Item)(BSTR name, INetFwRule** rule) PURE;
  STDMETHOD(get__NewEnum)(IUnknown** newEnum) PURE;
};
DECLARE_INTERFACE_IID(INetFwRules, "9C4C6277-5027-441E-AFAE-CA1F542DA009")

struct INetFwPolicy2 : IDispatch {
  // This returns a mask of NET_FW_PROFILE_TYPE2 bits rather than a single profile.
  STDMETHOD(get_CurrentProfileTypes)(LONG* profileTypesBitmask) PURE;
  // Most settings on this interface take the profile as their first argument, one
  // NET_FW_PROFILE_TYPE2 value per call.
  STDMETHOD(get_FirewallEnabled)(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL* enabled) PURE;
  STDMETHOD(put_FirewallEnabled)(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL enabled) PURE;
  STDMETHOD(get_ExcludedInterfaces)(NET_FW_PROFILE_TYPE2 profileType, VARIANT* interfaces) PURE;
  STDMETHOD(put_ExcludedInterfaces)(NET_FW_PROFILE_TYPE2 profileType, VARIANT interfaces) PURE;
  STDMETHOD(get_BlockAllInboundTraffic)(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL* block) PURE;
  STDMETHOD(put_BlockAllInboundTraffic)(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL block) PURE;
  STDMETHOD(get_NotificationsDisabled)(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL* disabled) PURE;
  STDMETHOD(put_NotificationsDisabled)(NET_FW_PROFILE_TYPE2 profileType, VARIANT_BOOL disabled) PURE;
  STDMETHOD(get_UnicastResponsesToMulticastBroadcastDisabled)(NET_FW_PROFILE_TYPE2 profileType,
                                                               VARIANT_BOOL* disabled) PURE;
  STDMETHOD(put_UnicastResponsesToMulticastBroadcastDisabled)(NET_FW_PROFILE_TYPE2 profileType,
                                                               VARIANT_BOOL disabled) PURE;
  // Rules are reached through one collection for the whole policy, with no profile argument.
  STDMETHOD(get_Rules)(INetFwRules** rules) PURE;
  STDMETHOD(get_ServiceRestriction)(INetFwServiceRestriction** serviceRestriction) PURE;
  // The group methods take a profile mask, so one call can cover several profiles.
  STDMETHOD(EnableRuleGroup)(LONG profileTypesBitmask, BSTR group, VARIANT_BOOL enable) PURE;
  STDMETHOD(IsRuleGroupEnabled)(LONG profileTypesBitmask, BSTR group, VARIANT_BOOL* enabled) PURE;
  STDMETHOD(RestoreLocalFirewallDefaults)() PURE;
  STDMETHOD(get_DefaultInboundAction)(NET_FW_PROFILE_TYPE2 profileType, NET_FW_ACTION* action) PURE;
  STDMETHOD(put_DefaultInboundAction)(NET_FW_PROFILE_TYPE2 profileType, NET_FW_ACTION action) PURE;
  STDMETHOD(get_DefaultOutboundAction)(NET_FW_PROFILE_TYPE2 profileType, NET_FW_ACTION* action) PURE;
  STDMETHOD(put_DefaultOutboundAction)(NET_FW_PROFILE_TYPE2 profileType, NET_FW_ACTION action) PURE;
  // Unlike IsRuleGroupEnabled, this takes no profile mask.
  STDMETHOD(get_IsRuleGroupCurrentlyEnabled)(BSTR group, VARIANT_BOOL* enabled) PURE;
  STDMETHOD(get_LocalPolicyModifyState)(NET_FW_MODIFY_STATE* modifyState) PURE;
};
DECLARE_INTERFACE_IID(INetFwPolicy2, "98325047-C671-4174-8D81-DEFCD3F03186")

// ---- classes --------------------------------------------------------------------------

// "HNetCfg.FwMgr": INetFwMgr.
class NetFwMgr;
// NetFwMgr is declared without a body; its name exists only to carry this CLSID.
DECLARE_CLASS_CLSID(NetFwMgr, "304CE942-6E39-40D8-943A-B913C40C9CD4")
// "HNetCfg.FwPolicy2": INetFwPolicy2; may be created elevated ("Elevation:Administrator!new:").
class NetFwPolicy2;
DECLARE_CLASS_CLSID(NetFwPolicy2, "E2B3C97F-6AE1-41AC-817A-F6F92166D7DD")
// "HNetCfg.FwProduct": a firewall product to register, reached late-bound through IDispatch
// (properties "DisplayName", a text, and "RuleCategories", an array of VT_I4 VARIANTs).
class NetFwProduct;
DECLARE_CLASS_CLSID(NetFwProduct, "9D745ED8-C514-4D1D-BF42-751FED2D5AC7")
// "HNetCfg.FwProducts": the registered products, late-bound ("Register" (product) returns
// the registration object, which keeps the product registered while it lives; "Count").
class NetFwProducts;
DECLARE_CLASS_CLSID(NetFwProducts, "CC19079B-8272-4D73-BB70-CDB533527B61")
