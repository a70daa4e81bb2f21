// The firewall events the engine raises to the suite's event handlers: the records they
// carry, the handler interface of each kind and the two action interfaces through which a
// handler hands back its decision. The records have the layout the handlers expect
// (natural alignment, 64-bit pointers).
#pragma once

#include <oaidl.h>
#include <objbase.h>
#include <unknwn.h>

#include <cstddef>

// The static_asserts below pin each record's size and offsets. A change of field type, order or
// packing then fails to compile instead of shifting the fields the handlers read.
struct HVFW_APPLICATION {
  ULONG dwDateTime;
  BYTE Hash[16];  // MD5 of the program file
  // The 16-byte hash ends at offset 20; 4 bytes of padding put the pointer at 24, its 8-byte
  // alignment.
  LPWSTR pwszPath;
  ULONG fwApplicationPermission;
};
// The permission at 32 plus 4 bytes of tail padding make 40.
static_assert(sizeof(HVFW_APPLICATION) == 40);
static_assert(offsetof(HVFW_APPLICATION, dwDateTime) == 0 && offsetof(HVFW_APPLICATION, Hash) == 4 &&
              offsetof(HVFW_APPLICATION, pwszPath) == 24 && offsetof(HVFW_APPLICATION, fwApplicationPermission) == 32);

// Seven ULONGs with no padding make 28 bytes.
struct HVFW_EVENT_BLOCKED {
  ULONG dwDateTime;
  ULONG dwSourceIP;  // the remote address, network order
  ULONG dwDestinationIP;
  ULONG dwSourcePort;  // network order in the low 16 bits
  ULONG dwDestinationPort;
  ULONG dwFlags;  // reason code | address roles << 16
  ULONG dwExCode;
};
static_assert(sizeof(HVFW_EVENT_BLOCKED) == 28);
static_assert(offsetof(HVFW_EVENT_BLOCKED, dwDateTime) == 0 && offsetof(HVFW_EVENT_BLOCKED, dwSourceIP) == 4 &&
              offsetof(HVFW_EVENT_BLOCKED, dwDestinationIP) == 8 && offsetof(HVFW_EVENT_BLOCKED, dwSourcePort) == 12 &&
              offsetof(HVFW_EVENT_BLOCKED, dwDestinationPort) == 16 && offsetof(HVFW_EVENT_BLOCKED, dwFlags) == 20 &&
              offsetof(HVFW_EVENT_BLOCKED, dwExCode) == 24);

// The 28-byte record is followed by 4 bytes of padding, so the pointer sits at 32.
struct HVFW_EVENT_BLOCKED2 {
  HVFW_EVENT_BLOCKED blockevent;
  LPWSTR pwszPath;
};
static_assert(sizeof(HVFW_EVENT_BLOCKED2) == 40);
static_assert(offsetof(HVFW_EVENT_BLOCKED2, blockevent) == 0 && offsetof(HVFW_EVENT_BLOCKED2, pwszPath) == 32);

// Each extended record embeds the previous one at offset 0, so a pointer to it also points at the
// smaller record's fields.
struct HVFW_EVENT_BLOCKED3 {
  HVFW_EVENT_BLOCKED2 blockevent2;
  LPWSTR pwszMD5;
};
static_assert(sizeof(HVFW_EVENT_BLOCKED3) == 48);
static_assert(offsetof(HVFW_EVENT_BLOCKED3, blockevent2) == 0 && offsetof(HVFW_EVENT_BLOCKED3, pwszMD5) == 40);

// The addresses are raw 16-byte arrays, so every field stays 4-aligned with no padding: 4 + 16 +
// 16 + 4 × 4 = 52.
struct HVFW_EVENT_BLOCKED_IPV6 {
  ULONG dwDateTime;
  BYTE dwSourceIP[16];
  BYTE dwDestinationIP[16];
  ULONG dwSourcePort;
  ULONG dwDestinationPort;
  ULONG dwFlags;
  ULONG dwExCode;
};
static_assert(sizeof(HVFW_EVENT_BLOCKED_IPV6) == 52);
static_assert(offsetof(HVFW_EVENT_BLOCKED_IPV6, dwDateTime) == 0 && offsetof(HVFW_EVENT_BLOCKED_IPV6, dwSourceIP) == 4 &&
              offsetof(HVFW_EVENT_BLOCKED_IPV6, dwDestinationIP) == 20 &&
              offsetof(HVFW_EVENT_BLOCKED_IPV6, dwSourcePort) == 36 &&
              offsetof(HVFW_EVENT_BLOCKED_IPV6, dwDestinationPort) == 40 &&
              offsetof(HVFW_EVENT_BLOCKED_IPV6, dwFlags) == 44 && offsetof(HVFW_EVENT_BLOCKED_IPV6, dwExCode) == 48);

// 4 + 4 + 8 = 16, with no padding.
struct HVFW_NETWORK {
  ULONG GatewayIP;
  ULONG Mask;
  BYTE MACAddressOfGateway[8];
};
static_assert(sizeof(HVFW_NETWORK) == 16);
static_assert(offsetof(HVFW_NETWORK, GatewayIP) == 0 && offsetof(HVFW_NETWORK, Mask) == 4 &&
              offsetof(HVFW_NETWORK, MACAddressOfGateway) == 8);

// The 16-byte address puts Mask at 16 and the array at 20. The largest alignment is 4, so there is
// no tail padding and the size is 28.
struct HVFW_NETWORK_IPV6 {
  BYTE GatewayIP[16];
  ULONG Mask;
  BYTE MACAddressOfGateway[8];
};
static_assert(sizeof(HVFW_NETWORK_IPV6) == 28);
static_assert(offsetof(HVFW_NETWORK_IPV6, GatewayIP) == 0 && offsetof(HVFW_NETWORK_IPV6, Mask) == 16 &&
              offsetof(HVFW_NETWORK_IPV6, MACAddressOfGateway) == 20);

// 4 + 16 ends at 20; padding to 24 aligns the pointer, giving 32.
struct HVFW_SOLVIQUE {
  ULONG dwFamily;  // 2 IPv4, 23 IPv6
  BYTE dwIP[16];
  LPWSTR pwszPath;
};
static_assert(sizeof(HVFW_SOLVIQUE) == 32);
static_assert(offsetof(HVFW_SOLVIQUE, dwFamily) == 0 && offsetof(HVFW_SOLVIQUE, dwIP) == 4 &&
              offsetof(HVFW_SOLVIQUE, pwszPath) == 24);

// A blocked program (the outgoing event).
struct HVFW_BLOCKED_APPLICATION {
  // Two ULONGs fill the 8 bytes before the pointer, so no padding is needed.
  ULONG dwValue;
  ULONG dwReserved;
  LPWSTR pwszPath;
};
static_assert(sizeof(HVFW_BLOCKED_APPLICATION) == 16);
static_assert(offsetof(HVFW_BLOCKED_APPLICATION, dwValue) == 0 && offsetof(HVFW_BLOCKED_APPLICATION, dwReserved) == 4 &&
              offsetof(HVFW_BLOCKED_APPLICATION, pwszPath) == 8);

// The application permissions a handler answers.
inline constexpr ULONG HVFW_APPLICATION_PERMISSION_BLOCKACCESS = 0;
// The values 0 to 3 are consecutive, so they name one choice and are not bits to combine.
inline constexpr ULONG HVFW_APPLICATION_PERMISSION_ALLOWOUTBOUNDONLY = 1;
inline constexpr ULONG HVFW_APPLICATION_PERMISSION_ALLOWSERVERACCESS = 2;
inline constexpr ULONG HVFW_APPLICATION_PERMISSION_ALLOWONCE = 3;

// The prompt type bits of an application event.
inline constexpr USHORT PROMPT_TYPE_CHANGED = 0x001;
// Each prompt type is a distinct power of two up to 0x200, so several can be combined in the
// USHORT promptType.
inline constexpr USHORT AUTOPROMPT_TYPE_AUTOADDEDADDED = 0x002;
inline constexpr USHORT PROMPT_TYPE_TROJANED = 0x004;
inline constexpr USHORT PROMPT_TYPE_RECOMMENDED = 0x008;
inline constexpr USHORT PROMPT_TYPE_UNKNOWN = 0x010;
inline constexpr USHORT PROMPT_TYPE_INBOUND = 0x020;
inline constexpr USHORT PROMPT_TYPE_QUESTIONABLE = 0x040;
inline constexpr USHORT PROMPT_TYPE_NOBLOCK = 0x080;
inline constexpr USHORT PROMPT_TYPE_FIRSTTIMEBLOCKED = 0x100;  // the first block of a program
inline constexpr USHORT PROMPT_TYPE_SIGNED = 0x200;

struct IHvFWNetworkApplicationEventAction : IUnknown {
  // The method order in each interface fixes its table slots after IUnknown's three, so reordering
  // or inserting methods breaks handlers built against these declarations.
  STDMETHOD(SetApplicationPermission)(ULONG permission, LONG* result) PURE;
};
DECLARE_INTERFACE_IID(IHvFWNetworkApplicationEventAction, "251BB083-7371-4541-BEA3-9802FFE67B4D")

struct IHvFWNewNetworkEventAction : IUnknown {
  STDMETHOD(SetTrusted)(LONG trusted, LONG* result) PURE;
};
DECLARE_INTERFACE_IID(IHvFWNewNetworkEventAction, "92FCDED1-4167-485A-87B1-D9772FCE147A")

struct IHvFWNetworkApplicationEvent : IUnknown {
  // The handler gets the prompt bits, the application record and the action object through which
  // it answers.
  STDMETHOD(OnApplicationEvent)(USHORT promptType, HVFW_APPLICATION* application,
                                IHvFWNetworkApplicationEventAction* action) PURE;
};
DECLARE_INTERFACE_IID(IHvFWNetworkApplicationEvent, "4AF0BA40-B4FF-40F4-A24B-BC5600009BBB")

// The two earlier blocked-incoming interfaces, declared beside the third for the handlers;
// the engine raises neither.
struct IHvFWBlockedIncomingEvent : IUnknown {
  // The batch interfaces take a count and a pointer to that many records of their own layout.
  STDMETHOD(OnBlockedIncomingEvent)(ULONG count, HVFW_EVENT_BLOCKED* records) PURE;
};
DECLARE_INTERFACE_IID(IHvFWBlockedIncomingEvent, "4F350439-4B20-402C-9735-0C98658A7A48")

struct IHvFWBlockedIncomingEvent2 : IUnknown {
  STDMETHOD(OnBlockedIncomingEvent2)(ULONG count, HVFW_EVENT_BLOCKED2* records) PURE;
};
DECLARE_INTERFACE_IID(IHvFWBlockedIncomingEvent2, "85228EA4-BEFB-4889-B90D-743DAA1BABB2")

struct IHvFWBlockedIncomingEvent3 : IUnknown {
  STDMETHOD(OnBlockedIncomingEvent3)(ULONG count, HVFW_EVENT_BLOCKED3* records) PURE;
};
DECLARE_INTERFACE_IID(IHvFWBlockedIncomingEvent3, "79D5AE3E-6EC8-4C92-B6AF-3FC56EF52E4E")

struct IHvFWBlockedIncomingEventIPv6 : IUnknown {
  STDMETHOD(OnBlockedIncomingEventIPv6)(ULONG count, HVFW_EVENT_BLOCKED_IPV6* records) PURE;
};
DECLARE_INTERFACE_IID(IHvFWBlockedIncomingEventIPv6, "4029AFB5-6B5E-498F-A1F0-85E3E8B8494E")

struct IHvFWIntrusionDetectedEvent : IUnknown {
  // A single record of the same layout as one entry of the IPv4 batch.
  STDMETHOD(OnBlockedIntrusionEvent)(HVFW_EVENT_BLOCKED* intrusion) PURE;
};
DECLARE_INTERFACE_IID(IHvFWIntrusionDetectedEvent, "8099B8EC-07E4-4CE1-81B8-813DD7E6FE4E")

struct IHvFWBlockedOutgoingEvent : IUnknown {
  STDMETHOD(OnBlockedOutgoingEvent)(HVFW_BLOCKED_APPLICATION* application) PURE;
};
DECLARE_INTERFACE_IID(IHvFWBlockedOutgoingEvent, "DB7C263A-5078-4CDC-B0F6-66D823C36E1B")

struct IHvFWNewNetworkEvent : IUnknown {
  // Like the application event, it passes an action object for the handler's answer.
  STDMETHOD(OnNewNetworkEvent)(HVFW_NETWORK* network, IHvFWNewNetworkEventAction* action) PURE;
};
DECLARE_INTERFACE_IID(IHvFWNewNetworkEvent, "F33B322A-8757-4E91-ACE3-28FE07AF968E")

// Declared beside the IPv4 event for the handlers; the engine raises none.
struct IHvFWNewNetworkEventIPv6 : IUnknown {
  STDMETHOD(OnNewNetworkEventIPv6)(HVFW_NETWORK_IPV6* network, IHvFWNewNetworkEventAction* action) PURE;
};
DECLARE_INTERFACE_IID(IHvFWNewNetworkEventIPv6, "58EC5639-0F84-482C-A64F-C76EA1D29612")

struct IHvFWSolviqueEvent : IUnknown {
  // The handler answers through the accessLevel out parameter; no action object is passed.
  STDMETHOD(OnSolviqueEvent)(HVFW_SOLVIQUE* info, ULONG* accessLevel) PURE;
};
DECLARE_INTERFACE_IID(IHvFWSolviqueEvent, "643F53E0-73D2-434C-80EE-6A7E3DD4B8E8")

struct IHvFWHipsEvent : IUnknown {
  // The parameters travel as a VARIANT; the handler's answer comes back through the action out
  // parameter.
  STDMETHOD(OnHipsEvent)(VARIANT* parameters, ULONG* action) PURE;
};
DECLARE_INTERFACE_IID(IHvFWHipsEvent, "C5F31DFE-5F8D-4D0F-BE70-805165E8B919")

struct IHvFWServiceEvent : IUnknown {
  // Both notifications carry no arguments.
  STDMETHOD(OnServiceStarted)() PURE;
  STDMETHOD(OnServiceStopped)() PURE;
};
DECLARE_INTERFACE_IID(IHvFWServiceEvent, "48591EB8-BF25-49B0-9901-A15BE5158935")

struct IHvFWSettingsEvent : IUnknown {
  // A single ULONG mask is the only argument passed with the change.
  STDMETHOD(OnSettingsChanged)(ULONG mask) PURE;
};
DECLARE_INTERFACE_IID(IHvFWSettingsEvent, "CEFD375A-0FC8-4D01-B164-A962F6305599")

// The event-handler class the engine library registers with the broker.
class PtxpAPIImpl;
// A forward declaration with its class identifier; the class is not defined here.
DECLARE_CLASS_CLSID(PtxpAPIImpl, "90DBDD22-4A4A-4B23-8BBC-969C9869E1D6")
