// The firewall core's interfaces: what the core library "hvxfwctl.dll" hands out through
// its export "NotComDllGetInterface" (object "FireCoreRegisterPointProduct3"), and the
// callback interface that a point product implements to hear from it.
//
// The order of the operations within each interface is the binary contract with the core.
// An operation named ReservedN holds the place of one that nobody here calls; the core
// answers it with FWSTATUS_FAILURE.
//
// Conventions of every interface:
// - Every interface but IMatchListBuilder, ILocalIpAddress, INetworkAdapterInfo and the
//   policy iterator's IGroupItem and IRuleItem begins with AddRef and Release; those five
//   live as long as the object that handed them out.
// - An interface handed out through an out pointer or as a result carries one reference
//   for the caller, who releases it. An interface passed into a callback (OnEvent,
//   OnIpConfigChanged) is lent for the call: IEventLog dies when OnEvent returns, whatever
//   the callee does with its reference count; IIpConfigChanged may be kept with AddRef.
// - A status is 0 (FWSTATUS_SUCCESS) or an FWSTATUS_ code. An operation that fails has no
//   effect and sets its interface out pointers to null.
// - Uids are 16-byte GUIDs passed by pointer; ports are in network byte order; texts are
//   wide and terminated; actions are FW_ACTION_ values.
#pragma once

#include <windows.h>

#include <cstdint>

// ---- Statuses --------------------------------------------------------------------------
using FWSTATUS = DWORD;

// Every status of the core with its value, in order: X(name, value).
#define HVXFIRE_STATUS_CODES(X)                      \
  X(FWSTATUS_SUCCESS, 0x00000000)                    \
  X(FWSTATUS_PENDING, 0x00000001)                    \
  X(FWSTATUS_CONTINUE, 0x00000002)                   \
  X(FWSTATUS_NO_MORE_LOG_ENTRIES, 0x00000003)        \
  X(FWSTATUS_IGNORE, 0x00000004)                     \
  X(FWSTATUS_FAILURE, 0x80000001)                    \
  X(FWSTATUS_RESOURCES, 0x80000002)                  \
  X(FWSTATUS_NOT_INITIALIZED, 0x80000003)            \
  X(FWSTATUS_OBJECT_EXISTS, 0x80000004)              \
  X(FWSTATUS_INVALID_PARAMETER, 0x80000005)          \
  X(FWSTATUS_INVALID_GROUP_UID, 0x80000006)          \
  X(FWSTATUS_INVALID_TARGET_ID, 0x80000007)          \
  X(FWSTATUS_INVALID_MATCH_OP, 0x80000008)           \
  X(FWSTATUS_RECURSIVE_JUMP, 0x80000009)             \
  X(FWSTATUS_TOO_MANY_NESTED_JUMPS, 0x8000000A)      \
  X(FWSTATUS_STRING_MISMATCH, 0x8000000B)            \
  X(FWSTATUS_INVALID_LENGTH, 0x8000000C)             \
  X(FWSTATUS_INVALID_RULE_ACTION, 0x8000000D)        \
  X(FWSTATUS_INVALID_RULE_LOG, 0x8000000E)           \
  X(FWSTATUS_INVALID_RULE_BLOCK_TIME, 0x8000000F)    \
  X(FWSTATUS_INVALID_POLICY_TYPE, 0x80000010)        \
  X(FWSTATUS_INVALID_POLICY_ACTION, 0x80000011)      \
  X(FWSTATUS_INVALID_POLICY_LOG, 0x80000012)         \
  X(FWSTATUS_POLICY_TYPE_MISMATCH, 0x80000013)       \
  X(FWSTATUS_INVALID_POLICY_UID, 0x80000014)         \
  X(FWSTATUS_INVALID_IO_BUFFER, 0x80000015)          \
  X(FWSTATUS_UNSUCCESSFUL, 0x80000016)               \
  X(FWSTATUS_INVALID_LOCAL_PORT, 0x80000017)         \
  X(FWSTATUS_INVALID_REMOTE_PORT, 0x80000018)        \
  X(FWSTATUS_INVALID_LOCAL_ADDRESS, 0x80000019)      \
  X(FWSTATUS_INVALID_REMOTE_ADDRESS, 0x8000001A)     \
  X(FWSTATUS_INVALID_PROTOCOL, 0x8000001B)           \
  X(FWSTATUS_INVALID_PROCESS, 0x8000001C)            \
  X(FWSTATUS_NO_CONNECTION, 0x8000001D)              \
  X(FWSTATUS_NO_SESSION, 0x8000001E)                 \
  X(FWSTATUS_PROTOCOL_VIOLATION, 0x8000001F)         \
  X(FWSTATUS_NOT_STARTED, 0x80000020)                \
  X(FWSTATUS_INVALID_DHCP_TYPE, 0x80000021)          \
  X(FWSTATUS_INVALID_DHCP_XID, 0x80000022)           \
  X(FWSTATUS_DHCP_PAYLOAD_TOO_SMALL, 0x80000023)     \
  X(FWSTATUS_CONNECTION_NOT_READY, 0x80000024)       \
  X(FWSTATUS_CONNECTION_EXPIRED, 0x80000025)         \
  X(FWSTATUS_INVALID_RULE_UID, 0x80000026)           \
  X(FWSTATUS_RPC_FAILURE, 0x80000027)                \
  X(FWSTATUS_INVALID_AGGREGATE_MATCH_ID, 0x80000028) \
  X(FWSTATUS_RECURSIVE_AGGREGATE_MATCH, 0x80000029)  \
  X(FWSTATUS_RECURSIVE_INJECTION, 0x8000002A)        \
  X(FWSTATUS_INVALID_SOURCE_MAC_ADDRESS, 0x8000002B) \
  X(FWSTATUS_INVALID_DEST_MAC_ADDRESS, 0x8000002C)   \
  X(FWSTATUS_INVALID_ADAPTER_ADDRESS, 0x8000002D)    \
  X(FWSTATUS_INVALID_ETHER_TYPE, 0x8000002E)         \
  X(FWSTATUS_INVALID_DIRECTION, 0x8000002F)          \
  X(FWSTATUS_INVALID_ETHER_PAYLOAD, 0x80000030)      \
  X(FWSTATUS_PACKET_HOOK_UNAVAILABLE, 0x80000031)    \
  X(FWSTATUS_INVALID_DATA_TYPE, 0x80000032)

#define HVXFIRE_DEFINE_CONSTANT(name, value) inline constexpr DWORD name = value;
HVXFIRE_STATUS_CODES(HVXFIRE_DEFINE_CONSTANT)

// ---- Verdicts, log types, media -----------------------------------------------------------
// The core's actions (FW_ACTION_ values), in order: X(name, value). JUMP's target is a group
// of the same policy; CALL_PLUGIN's is the plug-in's uid.
#define HVXFIRE_ACTIONS(X)                   \
  X(FW_ACTION_INVALID, 0)                    \
  X(FW_ACTION_ALLOW, 1)                      \
  X(FW_ACTION_ASK_POINT_PRODUCT, 2)          \
  X(FW_ACTION_REDIRECT, 3)                   \
  X(FW_ACTION_ABSORB, 4)                     \
  X(FW_ACTION_BLOCK_PACKET, 5)               \
  X(FW_ACTION_BLOCK_AND_RESET_CONNECTION, 6) \
  X(FW_ACTION_BLOCK_HOST, 7)                 \
  X(FW_ACTION_CONTINUE, 8)                   \
  X(FW_ACTION_JUMP, 9)                       \
  X(FW_ACTION_CALL_PLUGIN, 10)
HVXFIRE_ACTIONS(HVXFIRE_DEFINE_CONSTANT)

// What an event reports (IEventLog::GetLogType).
#define HVXFIRE_LOG_EVENT_TYPES(X)  \
  X(FW_LOG_EVENT_TYPE_TRAFFIC, 0)   \
  X(FW_LOG_EVENT_TYPE_INTRUSION, 1) \
  X(FW_LOG_EVENT_TYPE_INFO, 2)      \
  X(FW_LOG_EVENT_TYPE_WARNING, 3)   \
  X(FW_LOG_EVENT_TYPE_ERROR, 4)
HVXFIRE_LOG_EVENT_TYPES(HVXFIRE_DEFINE_CONSTANT)

// An adapter's physical medium (INetworkAdapterInfo).
#define HVXFIRE_PHYSICAL_MEDIA(X)        \
  X(FW_PHYSICAL_MEDIUM_INVALID, 0)       \
  X(FW_PHYSICAL_MEDIUM_WIRED, 1)         \
  X(FW_PHYSICAL_MEDIUM_WIRELESS, 2)      \
  X(FW_PHYSICAL_MEDIUM_VIRTUAL, 3)       \
  X(FW_PHYSICAL_MEDIUM_DIAL_UP, 4)       \
  X(FW_PHYSICAL_MEDIUM_TUNNEL_TEREDO, 5) \
  X(FW_PHYSICAL_MEDIUM_TUNNEL_6_TO_4, 6) \
  X(FW_PHYSICAL_MEDIUM_TUNNEL_ISATAP, 7)
HVXFIRE_PHYSICAL_MEDIA(HVXFIRE_DEFINE_CONSTANT)
#undef HVXFIRE_DEFINE_CONSTANT

// Values of the core's other arguments.
inline constexpr DWORD FW_POLICY_TYPE_DEFAULT = 2;  // the type of every policy of the product
inline constexpr DWORD FW_SIDE_LOCAL = 1;           // side of an address or port match
inline constexpr DWORD FW_SIDE_REMOTE = 2;
inline constexpr DWORD FW_DIRECTION_INBOUND = 1;  // direction of an event or a match
inline constexpr DWORD FW_DIRECTION_OUTBOUND = 2;

// ---- Addresses ----------------------------------------------------------------------------
// The core's address record: 16 address bytes (an IPv4 address in the first four, in
// network order), then the IP version, 4 or 6; any other version means no address. A mask
// record has the same shape: the prefix length in its first byte and, for IPv4, the mask
// in bytes 8 to 11.
struct FireAddress {
  BYTE address[16];
  DWORD version;
};
static_assert(sizeof(FireAddress) == 20, "the core's address record is 20 bytes");

// ---- Identifiers --------------------------------------------------------------------------
// The interfaces that the control interface hands out, asked for by these ids.
DEFINE_GUID(IID_HvxFireControl, 0x9181CD33, 0x2825, 0x4A7F, 0xB7, 0xC5, 0x84, 0xF8, 0xD8, 0x2F, 0x35, 0x42);
DEFINE_GUID(IID_HvxFirePolicyManager, 0x44EEFC7C, 0xA76A, 0x4AF4, 0xAB, 0xD9, 0xC9, 0x33, 0xCA, 0xB6, 0x73, 0x61);
DEFINE_GUID(IID_HvxFireGlobalConfigBuilder, 0x595BA4E1, 0xD279, 0x40BE, 0xAB, 0x6B, 0x09, 0x7A, 0x29, 0x3F, 0x7F, 0x28);
DEFINE_GUID(IID_HvxFireGlobalConfigAndStateInfo, 0xBEF55D86, 0x3887, 0x41F1, 0x83, 0x69, 0xD5, 0xFA, 0x2E, 0xDA, 0x54,
            0xAD);
DEFINE_GUID(IID_HvxFireConnectionTable, 0x19D3E008, 0xE714, 0x4475, 0x8B, 0xB7, 0x76, 0x03, 0xE3, 0xCF, 0x49, 0xC4);
DEFINE_GUID(IID_HvxFireOpenedEndpointTable, 0xE2FD855A, 0x4CBC, 0x4B2C, 0x8B, 0xB7, 0xA9, 0x15, 0xEC, 0x58, 0xF5, 0x71);

// The event class of the notifications and of the IP-configuration object.
DEFINE_GUID(GUID_FIRECORE_EVENTS, 0x3CDD8D6D, 0x1CF0, 0x4D3E, 0x8B, 0xD0, 0x70, 0xC3, 0x41, 0x94, 0x5D, 0x11);

// Rule uids of the events that no rule caused.
DEFINE_GUID(GUID_FIRECORE_EVENT_ENDPOINT_OPENED, 0x6D293BC6, 0xDA29, 0x4E10, 0x94, 0xDA, 0xD6, 0x3B, 0x00, 0x8C, 0xDB,
            0x21);
DEFINE_GUID(GUID_FIRECORE_EVENT_ENDPOINT_CLOSED, 0x7B9E8FE3, 0x3565, 0x4995, 0x98, 0xC3, 0xFF, 0x84, 0x65, 0x98, 0x7A,
            0x2D);
DEFINE_GUID(GUID_FIRECORE_EVENT_CONNECTION_OPENED, 0x34E1D7BF, 0xC294, 0x4A66, 0x84, 0x32, 0x17, 0xD5, 0x56, 0xBB, 0xC0,
            0x46);
DEFINE_GUID(GUID_FIRECORE_EVENT_CONNECTION_CLOSED, 0x0DC885D4, 0x5C10, 0x43FC, 0xB9, 0x81, 0x3A, 0x4F, 0x11, 0xE0, 0x71,
            0x88);
DEFINE_GUID(GUID_FIRECORE_EVENT_PROCESS_CREATED, 0x12D26AC4, 0x88AC, 0x4D86, 0x9D, 0x6B, 0x10, 0xAA, 0xB8, 0xA7, 0xCF,
            0xB3);
DEFINE_GUID(GUID_FIRECORE_EVENT_PROCESS_TERMINATED, 0xB0A82C5D, 0xAC17, 0x4DE8, 0xBF, 0xD2, 0xC9, 0xA9, 0x9C, 0x6A,
            0x49, 0xEE);

namespace HvxFire {

class IControl;
class IPolicyManager;
class IPolicyBuilder;
class IRuleBuilder;
class IMatchListBuilder;
class IPolicyIterator;
class IExistingPolicyList;
class IGlobalConfigBuilder;
class IGlobalConfigAndStateInfo;
class IConnectionTable;
class IOpenedEndpointTable;
class IIpConfigChanged;
class IEventLog;
class IPointProductNotify;

// The two reference-counting operations that begin most interfaces.
class IRefCounted {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IRefCounted() = default;
};

// The object the core library hands out: registers a point product.
class IRegisterPointProduct : public IRefCounted {
 public:
  // `iid` is IID_HvxFireControl; `control` is valid when 0 is returned.
  virtual FWSTATUS Register(IControl** control, const IID* iid, const GUID* pointProductId) = 0;
  virtual FWSTATUS Unregister(const GUID* pointProductId, DWORD flags) = 0;
  virtual FWSTATUS Reserved1() = 0;
  virtual FWSTATUS Reserved2() = 0;

 protected:
  ~IRegisterPointProduct() = default;
};

// A registered point product's view of the core.
class IControl : public IRefCounted {
 public:
  virtual FWSTATUS GetPolicyManager(IPolicyManager** manager, const IID* iid) = 0;
  // From here on the core calls `sink` on its own threads, several at once. The core holds
  // a reference to the sink until UnregisterForNotifications or Unregister.
  virtual FWSTATUS RegisterForNotifications(IPointProductNotify* sink, const GUID* eventClass) = 0;
  virtual FWSTATUS UnregisterForNotifications() = 0;
  virtual FWSTATUS Reserved1() = 0;
  virtual FWSTATUS Reserved2() = 0;
  virtual FWSTATUS GetIpConfigChanged(IIpConfigChanged** ipConfig, const GUID* eventClass) = 0;
  // The one reply to an event whose id is not 0 (the core holds the connection until it
  // comes); the two last arguments are 0.
  virtual FWSTATUS ReplyToEvent(ULONGLONG eventId, DWORD action, DWORD reserved1, DWORD reserved2) = 0;
  virtual FWSTATUS Reserved3() = 0;
  virtual FWSTATUS GetGlobalConfigBuilder(IGlobalConfigBuilder** builder, const IID* iid) = 0;
  virtual FWSTATUS GetGlobalConfigAndStateInfo(IGlobalConfigAndStateInfo** info, const IID* iid) = 0;
  virtual FWSTATUS GetConnectionTable(IConnectionTable** table, const IID* iid) = 0;
  virtual FWSTATUS GetOpenedEndpointTable(IOpenedEndpointTable** table, const IID* iid) = 0;

 protected:
  ~IControl() = default;
};

// Implemented by the point product.
class IPointProductNotify : public IRefCounted {
 public:
  virtual void OnIpConfigChanged(IIpConfigChanged* ipConfig) = 0;
  virtual void OnEvent(IEventLog* event) = 0;
  virtual void Reserved1() = 0;
  virtual void Reserved2() = 0;

 protected:
  ~IPointProductNotify() = default;
};

// One event of the core, valid only during the OnEvent call that carries it.
class IEventLog : public IRefCounted {
 public:
  // The rule that fired, or one of the GUID_FIRECORE_EVENT_ uids.
  virtual const GUID* GetRuleUid() = 0;
  virtual FWSTATUS Reserved1() = 0;
  virtual FWSTATUS Reserved2() = 0;
  virtual FWSTATUS Reserved3() = 0;
  // 0 when no reply is possible.
  virtual ULONGLONG GetEventId() = 0;
  // The core's action; `filterUid` is null or the null GUID.
  virtual DWORD GetAction(const GUID* filterUid) = 0;
  virtual DWORD GetLogType() = 0;
  virtual const ULONGLONG* GetTime() = 0;
  virtual const FireAddress* GetSource() = 0;
  virtual const FireAddress* GetDestination() = 0;
  virtual BYTE GetProtocol() = 0;
  virtual USHORT GetSourcePort() = 0;
  virtual USHORT GetDestinationPort() = 0;
  virtual ULONGLONG GetProcessId() = 0;
  // The program's 16-byte MD5, or null.
  virtual const BYTE* GetMd5() = 0;
  virtual FWSTATUS Reserved4() = 0;
  // FW_DIRECTION_INBOUND or FW_DIRECTION_OUTBOUND.
  virtual DWORD GetDirection() = 0;
  // The next further rule that matched, once through; false after the last.
  virtual bool NextMatchedRule(GUID* groupUid, GUID* policyUid, GUID* ruleUid) = 0;
  virtual FWSTATUS Reserved5() = 0;
  virtual FWSTATUS Reserved6() = 0;
  virtual FWSTATUS Reserved7() = 0;
  // The program's image path; `length` receives its length in characters.
  virtual const WCHAR* GetImagePath(ULONGLONG* length) = 0;
  virtual FWSTATUS Reserved8() = 0;
  virtual FWSTATUS Reserved9() = 0;
  // The connection's two byte counters; the first takes two values that the caller passes
  // through.
  virtual ULONGLONG GetFirstByteCount(ULONG value1, ULONG value2) = 0;
  virtual ULONGLONG GetSecondByteCount() = 0;
  virtual FWSTATUS Reserved10() = 0;
  virtual ULONGLONG GetConnectionId() = 0;

 protected:
  ~IEventLog() = default;
};

// Builds one rule; reused for rule after rule (Reset starts afresh). A rule that has just
// been reset is enabled, has action FW_ACTION_INVALID, no target, log 0, no name and no
// matches.
class IRuleBuilder : public IRefCounted {
 public:
  virtual FWSTATUS Reset() = 0;
  virtual FWSTATUS SetUid(const GUID* uid) = 0;
  virtual FWSTATUS SetEnabled(BOOL enabled) = 0;
  virtual FWSTATUS SetAction(DWORD action, const GUID* target, DWORD flags) = 0;
  virtual FWSTATUS Reserved1() = 0;
  virtual FWSTATUS SetLog(DWORD log) = 0;
  virtual FWSTATUS SetTarget(const GUID* target) = 0;
  virtual FWSTATUS SetInvertMatch(BOOL invert) = 0;
  virtual FWSTATUS SetName(LPCWSTR name) = 0;
  // The builder's match list, living as long as the builder; null when the core cannot
  // give one (the rule is then sent without matches).
  virtual IMatchListBuilder* GetMatchListBuilder() = 0;
  virtual FWSTATUS SetEdgeTraversal(BOOL enabled, DWORD flags) = 0;
  virtual FWSTATUS SetPluginData(const void* data, DWORD size) = 0;
  virtual FWSTATUS Reserved2() = 0;

 protected:
  ~IRuleBuilder() = default;
};

// The conditions of the rule being built, in the order they are added. `side` is
// FW_SIDE_LOCAL or FW_SIDE_REMOTE; the last argument of an adder is its negate flag
// (AddPortRange's is a flags value).
class IMatchListBuilder {
 public:
  virtual FWSTATUS AddPort(DWORD side, USHORT port, BOOL negate) = 0;
  virtual FWSTATUS AddPortRange(DWORD side, USHORT firstPort, USHORT lastPort, DWORD flags) = 0;
  // `length` is the pattern's length in characters.
  virtual FWSTATUS AddApplication(LPCWSTR pattern, DWORD length, BOOL negate) = 0;
  virtual FWSTATUS Reserved1() = 0;
  virtual FWSTATUS Reserved2() = 0;
  virtual FWSTATUS AddProtocol(BYTE protocol, BOOL negate) = 0;
  virtual FWSTATUS Reserved3() = 0;
  virtual FWSTATUS AddAddress(DWORD side, const FireAddress* address, BOOL negate) = 0;
  virtual FWSTATUS AddAddressRange(DWORD side, const FireAddress* first, const FireAddress* last, BOOL negate) = 0;
  virtual FWSTATUS AddAddressPrefix(DWORD side, const FireAddress* address, BYTE prefixLength, BOOL negate) = 0;
  virtual FWSTATUS AddDomain(DWORD side, LPCWSTR domain, BOOL negate) = 0;
  virtual FWSTATUS AddApplicationHash(const BYTE* md5, BOOL negate) = 0;
  virtual FWSTATUS AddDirection(DWORD direction, BOOL negate) = 0;
  virtual FWSTATUS AddEventKind(DWORD kind, BOOL negate) = 0;
  virtual FWSTATUS Reserved4() = 0;
  virtual FWSTATUS AddTcpFlags(BYTE flags, BOOL negate) = 0;
  virtual FWSTATUS Reserved5() = 0;
  virtual FWSTATUS AddIcmpType(BYTE type, BOOL negate) = 0;
  virtual FWSTATUS AddIcmpv6Type(BYTE type, BOOL negate) = 0;
  virtual FWSTATUS Reserved6() = 0;
  virtual FWSTATUS Reserved7() = 0;
  virtual FWSTATUS Reserved8() = 0;
  virtual FWSTATUS Reserved9() = 0;
  virtual FWSTATUS Reserved10() = 0;
  virtual FWSTATUS Reserved11() = 0;
  virtual FWSTATUS Reserved12() = 0;
  virtual FWSTATUS AddEtherType(USHORT etherType, BOOL negate) = 0;
  virtual FWSTATUS Reserved13() = 0;
  virtual FWSTATUS Reserved14() = 0;
  virtual FWSTATUS Reserved15() = 0;
  virtual FWSTATUS Reserved16() = 0;
  virtual FWSTATUS AddServicePort(USHORT port, BOOL negate) = 0;
  virtual FWSTATUS Reserved17() = 0;
  virtual FWSTATUS Reserved18() = 0;
  virtual FWSTATUS Reserved19() = 0;
  virtual FWSTATUS Reserved20() = 0;
  virtual FWSTATUS AddProcessId(DWORD processId, BOOL negate) = 0;
  virtual FWSTATUS Reserved21() = 0;
  virtual FWSTATUS Reserved22() = 0;
  virtual FWSTATUS Reserved23() = 0;
  virtual FWSTATUS Reserved24() = 0;
  virtual FWSTATUS Reserved25() = 0;
  virtual FWSTATUS Reserved26() = 0;
  virtual FWSTATUS Reserved27() = 0;
  virtual FWSTATUS Reserved28() = 0;
  virtual FWSTATUS Reserved29() = 0;

 protected:
  ~IMatchListBuilder() = default;
};

// Builds one policy: its attributes, declared groups and first rules. Adding a rule copies
// the rule builder's state, so one rule builder serves rule after rule.
class IPolicyBuilder : public IRefCounted {
 public:
  virtual FWSTATUS Reset() = 0;
  virtual FWSTATUS SetDefaultAction(DWORD action, const GUID* target) = 0;
  virtual FWSTATUS SetLog(BOOL log) = 0;
  virtual FWSTATUS SetUid(const GUID* uid, DWORD policyType) = 0;
  virtual FWSTATUS SetName(LPCWSTR name) = 0;
  virtual FWSTATUS AddGroup(const GUID* groupUid) = 0;
  virtual FWSTATUS Reserved1() = 0;
  virtual FWSTATUS Reserved2() = 0;
  virtual FWSTATUS AddRuleToGroup(const GUID* groupUid, IRuleBuilder* rule) = 0;
  // Rules keep the order in which they are added.
  virtual FWSTATUS AddRule(IRuleBuilder* rule) = 0;
  virtual FWSTATUS Reserved3() = 0;
  virtual FWSTATUS Reserved4() = 0;
  virtual FWSTATUS SetPolicyOption(DWORD option, DWORD value) = 0;
  virtual FWSTATUS SetInspectBeforeRedirect(BOOL inspect) = 0;
  virtual FWSTATUS Reserved5() = 0;

 protected:
  ~IPolicyBuilder() = default;
};

// The policy tree of the core. Policies are found by uid; a rule uid is unique within its
// policy (at the top level and in every group).
class IPolicyManager : public IRefCounted {
 public:
  virtual FWSTATUS GetPolicyBuilder(IPolicyBuilder** builder) = 0;
  virtual FWSTATUS GetRuleBuilder(IRuleBuilder** builder) = 0;
  virtual FWSTATUS Reserved1() = 0;
  virtual FWSTATUS GetPolicyIterator(IPolicyIterator** iterator, const GUID* policyUid) = 0;
  virtual FWSTATUS GetExistingPolicyList(IExistingPolicyList** list, DWORD policyType) = 0;
  // FWSTATUS_OBJECT_EXISTS when a policy of the builder's uid exists. The outputs (the
  // policy's uid and a 64-bit handle) may be null.
  virtual FWSTATUS AddPolicy(IPolicyBuilder* builder, GUID* policyUid, ULONGLONG* handle) = 0;
  virtual FWSTATUS DeletePolicy(const GUID* policyUid) = 0;
  // Replaces the policy's rule of the builder's uid where it stands, at the top level or
  // in a group.
  virtual FWSTATUS UpdateRule(const GUID* policyUid, IRuleBuilder* rule) = 0;
  virtual FWSTATUS Reserved2() = 0;
  // Appends the rule to the group, or replaces the group's rule of the same uid in place.
  virtual FWSTATUS AddRuleToGroup(const GUID* policyUid, const GUID* groupUid, IRuleBuilder* rule) = 0;
  virtual FWSTATUS DeleteRule(const GUID* policyUid, const GUID* ruleUid) = 0;
  virtual FWSTATUS Reserved3() = 0;
  virtual FWSTATUS Reserved4() = 0;
  virtual FWSTATUS Reserved5() = 0;

 protected:
  ~IPolicyManager() = default;
};

// The uids of the policies of one type, as they were when the list was made.
class IExistingPolicyList : public IRefCounted {
 public:
  virtual const GUID* GetUids() = 0;
  virtual ULONGLONG GetCount() = 0;

 protected:
  ~IExistingPolicyList() = default;
};

class IGroupItem {
 public:
  virtual const GUID* GroupUid() = 0;

 protected:
  ~IGroupItem() = default;
};

class IRuleItem {
 public:
  virtual const GUID* RuleUid() = 0;

 protected:
  ~IRuleItem() = default;
};

// Walks one policy's groups and their rules as they were at the last Rewind. Items live as
// long as the iterator.
class IPolicyIterator : public IRefCounted {
 public:
  virtual FWSTATUS Rewind(DWORD flags) = 0;
  virtual IGroupItem* NextGroup() = 0;
  // The next rule of the group that NextGroup returned last.
  virtual IRuleItem* NextRuleInGroup() = 0;

 protected:
  ~IPolicyIterator() = default;
};

// The core's global configuration as it was at the last Refresh.
class IGlobalConfigAndStateInfo : public IRefCounted {
 public:
  virtual FWSTATUS Refresh() = 0;
  virtual FWSTATUS Reserved1() = 0;
  virtual DWORD GetMaxPointProductReplyTime() = 0;

 protected:
  ~IGlobalConfigAndStateInfo() = default;
};

// Changes to the global configuration, taken by Apply.
class IGlobalConfigBuilder : public IRefCounted {
 public:
  virtual FWSTATUS Reserved1() = 0;
  virtual FWSTATUS Reserved2() = 0;
  virtual FWSTATUS Apply() = 0;
  virtual FWSTATUS Reserved3() = 0;
  virtual FWSTATUS SetMaxPointProductReplyTime(DWORD value) = 0;

 protected:
  ~IGlobalConfigBuilder() = default;
};

// The open connections as they were at the last Refresh. Ports are in network order.
class IConnectionTable : public IRefCounted {
 public:
  virtual FWSTATUS Refresh() = 0;
  virtual FWSTATUS Reserved1() = 0;
  virtual FWSTATUS Reserved2() = 0;
  virtual DWORD GetCount() = 0;
  virtual FWSTATUS Reserved3() = 0;
  virtual const FireAddress* GetRemoteAddress(DWORD index) = 0;
  virtual FWSTATUS Reserved4() = 0;
  virtual USHORT GetFirstPort(DWORD index) = 0;
  virtual USHORT GetSecondPort(DWORD index) = 0;
  virtual ULONGLONG GetProcessId(DWORD index) = 0;
  virtual ULONGLONG GetConnectionId(DWORD index) = 0;
  virtual ULONGLONG GetFirstByteCount(DWORD index) = 0;
  virtual ULONGLONG GetSecondByteCount(DWORD index) = 0;
  virtual FWSTATUS Reserved5() = 0;
  virtual FWSTATUS Reserved6() = 0;
  virtual FWSTATUS Reserved7() = 0;
  // False for a listening entry.
  virtual bool GetDirectionFlag(DWORD index) = 0;

 protected:
  ~IConnectionTable() = default;
};

// The listening endpoints as they were at the last Refresh.
class IOpenedEndpointTable : public IRefCounted {
 public:
  virtual FWSTATUS Refresh() = 0;
  virtual DWORD GetCount() = 0;
  virtual FWSTATUS Reserved1() = 0;
  virtual FWSTATUS Reserved2() = 0;
  virtual USHORT GetPort(DWORD index) = 0;
  virtual ULONGLONG GetProcessId(DWORD index) = 0;
  virtual ULONGLONG GetEndpointId(DWORD index) = 0;

 protected:
  ~IOpenedEndpointTable() = default;
};

// One local address with its mask record.
class ILocalIpAddress {
 public:
  virtual FWSTATUS GetAddress(FireAddress* address) = 0;
  virtual FWSTATUS GetMask(FireAddress* mask) = 0;

 protected:
  ~ILocalIpAddress() = default;
};

// One network adapter. Link-layer addresses are copied into a caller's buffer: `length`
// holds the buffer's size in bytes on entry and the address's length on return
// (FWSTATUS_INVALID_LENGTH, and the length needed, when it does not fit).
class INetworkAdapterInfo {
 public:
  virtual FWSTATUS GetMacAddress(BYTE* buffer, DWORD* length) = 0;
  // Whether DHCP is on, the 8-byte value the core keeps with it, and the server (left as
  // it is when DHCP is off).
  virtual FWSTATUS GetDhcpServer(BYTE* enabled, ULONGLONG* value, FireAddress* server) = 0;
  virtual FWSTATUS GetIpAddressList(DWORD* count, const FireAddress** addresses) = 0;
  virtual DWORD GetIpAddressCount() = 0;
  virtual const FireAddress* GetIpAddress(DWORD index) = 0;
  virtual const FireAddress* GetIpAddressMask(DWORD index) = 0;
  // FWSTATUS_FAILURE when the adapter has no DNS server.
  virtual FWSTATUS GetDnsServerList(DWORD* count, const FireAddress** servers) = 0;
  virtual FWSTATUS Reserved1() = 0;
  virtual FWSTATUS Reserved2() = 0;
  virtual DWORD GetPhysicalMedium() = 0;
  virtual DWORD GetPhysicalMediumEx() = 0;
  virtual DWORD GetGatewayCount() = 0;
  virtual const FireAddress* GetGatewayAddress(DWORD index) = 0;
  virtual FWSTATUS GetGatewayMacAddress(DWORD index, BYTE* buffer, DWORD* length) = 0;
  // The first gateway: the gateway count, its link-layer address, and its address record
  // (null without a gateway).
  virtual const FireAddress* GetGateway(DWORD* count, BYTE* macBuffer, DWORD* macLength) = 0;
  virtual LPCWSTR GetName() = 0;
  virtual LPCWSTR GetDescription() = 0;

 protected:
  ~INetworkAdapterInfo() = default;
};

// Adapters live as long as the iterator.
class INetworkAdapterIterator : public IRefCounted {
 public:
  virtual FWSTATUS Reset() = 0;
  virtual DWORD GetAdapterCount() = 0;
  virtual INetworkAdapterInfo* GetNextAdapter() = 0;

 protected:
  ~INetworkAdapterIterator() = default;
};

// Every local address of every adapter, adapter after adapter; addresses live as long as
// the iterator.
class IIpAddressIterator : public IRefCounted {
 public:
  virtual FWSTATUS Reset() = 0;
  virtual DWORD GetCount() = 0;
  virtual ILocalIpAddress* GetNext() = 0;

 protected:
  ~IIpAddressIterator() = default;
};

// The machine's IP configuration as it was when the object was made.
class IIpConfigChanged : public IRefCounted {
 public:
  virtual INetworkAdapterIterator* GetNetworkAdapterIterator() = 0;
  virtual IIpAddressIterator* GetIpAddressIterator() = 0;
  virtual FWSTATUS Reserved1() = 0;

 protected:
  ~IIpConfigChanged() = default;
};

}  // namespace HvxFire

// The core library's exports: "NotComDllGetInterface" hands out the object
// "FireCoreRegisterPointProduct3" (an HvxFire::IRegisterPointProduct); "NotComDllUnload"
// is called before the library is freed for the last time.
using NotComDllGetInterfaceFn = DWORD (*)(LPCSTR objectName, void** object);
using NotComDllUnloadFn = DWORD (*)();
inline constexpr char kFireCoreObjectName[] = "FireCoreRegisterPointProduct3";
