// The helper-class interfaces of Windows network diagnostics: the framework initialises a
// helper with attributes, asks it for a diagnosis of low health and for repairs, and frees
// every block the helper hands out (COM task allocator).
#pragma once

#include <objbase.h>
#include <win32/sockets/sockets.h>
#include <windows.h>

// ---- attributes ----------------------------------------------------------------------
enum ATTRIBUTE_TYPE {
  // AT_INVALID is 0, so a zero-filled HELPER_ATTRIBUTE has this type. The values after it count up
  // by one: AT_BOOLEAN is 1 and AT_OCTET_STRING is 14.
  AT_INVALID = 0,
  AT_BOOLEAN,
  AT_INT8,
  AT_UINT8,
  AT_INT16,
  AT_UINT16,
  AT_INT32,
  AT_UINT32,
  AT_INT64,
  AT_UINT64,
  AT_STRING,
  AT_GUID,
  AT_LIFE_TIME,
  AT_SOCKADDR,
  AT_OCTET_STRING,
};

// dwLength counts the bytes at lpValue. The struct holds only the pointer, so the bytes live in a
// separate block.
struct OCTET_STRING {
  DWORD dwLength;
  BYTE* lpValue;
};

// A span of time given as two FILETIMEs, a start and an end.
struct LIFE_TIME {
  FILETIME startTime;
  FILETIME endTime;
};

// A socket address of any family, room for the largest.
struct DIAG_SOCKADDR {
  // A USHORT family plus 126 chars make this struct 128 bytes, with the family first as in a
  // sockaddr.
  USHORT family;
  CHAR data[126];
};

// The union holds no tag of its own; `type` says which member is meant. The union is as large as
// its largest member, DIAG_SOCKADDR at 128 bytes, so every attribute carries that room whatever
// its type.
struct HELPER_ATTRIBUTE {
  LPWSTR pwszName;
  ATTRIBUTE_TYPE type;
  union {
    BOOL Boolean;
    char Char;
    BYTE Byte;
    short Short;
    WORD Word;
    int Int;
    DWORD DWord;
    LONGLONG Int64;
    ULONGLONG UInt64;
    LPWSTR PWStr;
    GUID Guid;
    LIFE_TIME LifeTime;
    DIAG_SOCKADDR Address;
    OCTET_STRING OctetString;
  };
};

// ---- diagnosis and repair ------------------------------------------------------------
enum DIAGNOSIS_STATUS {
  // The values are fixed explicitly from 0 to 5, and DS_NOT_IMPLEMENTED is the zero value.
  DS_NOT_IMPLEMENTED = 0,
  DS_CONFIRMED = 1,
  DS_REJECTED = 2,
  DS_INDETERMINATE = 3,
  DS_DEFERRED = 4,
  DS_PASSTHROUGH = 5,
};

enum REPAIR_STATUS {
  RS_NOT_IMPLEMENTED = 0,
  RS_REPAIRED = 1,
  RS_UNREPAIRED = 2,
  RS_DEFERRED = 3,
  RS_USER_ACTION = 4,
};

// Each value other than PT_INVALID is a distinct single bit, so combined problems stay separable:
// PT_LOW_HEALTH | PT_HIGH_UTILIZATION is 0x9.
enum PROBLEM_TYPE {
  PT_INVALID = 0,
  PT_LOW_HEALTH = 0x1,
  PT_LOWER_HEALTH = 0x2,
  PT_DOWN_STREAM_HEALTH = 0x4,
  PT_HIGH_UTILIZATION = 0x8,
  PT_HIGHER_UTILIZATION = 0x10,
  PT_UP_STREAM_UTILIZATION = 0x20,
};

// REPAIR_SCOPE and REPAIR_STATUS both use the RS_ prefix and share one scope as unscoped enums, so
// their names must stay distinct even though RS_SYSTEM and RS_NOT_IMPLEMENTED are both 0.
enum REPAIR_SCOPE { RS_SYSTEM = 0, RS_USER = 1, RS_APPLICATION = 2, RS_PROCESS = 3 };
enum REPAIR_RISK { RR_NOROLLBACK = 0, RR_ROLLBACK = 1, RR_NORISK = 2 };
enum UI_INFO_TYPE { UIT_INVALID = 0, UIT_NONE = 1, UIT_SHELL_COMMAND = 2, UIT_HELP_PANE = 3, UIT_DUI = 4 };

// Repair flags.
#define RF_WORKAROUND 0x20000000
// Each of these repair flags is a single bit in the upper 16 bits of a ULONG. They combine with |
// and never overlap.
#define RF_USER_ACTION 0x10000000
#define RF_USER_CONFIRMATION 0x08000000
#define RF_INFORMATION_ONLY 0x02000000
#define RF_UI_ONLY 0x01000000
#define RF_SHOW_EVENTS 0x00800000
#define RF_VALIDATE_HELPTOPIC 0x00400000
#define RF_REPRO 0x00200000
#define RF_CONTACT_ADMIN 0x00020000
#define RF_RESERVED 0x40000000
#define RF_RESERVED_CA 0x80000000
#define RF_RESERVED_LNI 0x00010000

struct ShellCommandInfo {
  LPWSTR pwszOperation;
  LPWSTR pwszFile;
  LPWSTR pwszParameters;
  LPWSTR pwszDirectory;
  ULONG nShowCmd;
};

// `type` says which union member holds the data. The union is as large as ShellCommandInfo, and
// the other members are single string pointers.
struct UiInfo {
  UI_INFO_TYPE type;
  union {
    LPWSTR pwzNull;
    ShellCommandInfo ShellInfo;
    LPWSTR pwzHelpUrl;
    LPWSTR pwzDui;
  };
};

struct RepairInfo {
  GUID guid;
  LPWSTR pwszClassName;
  LPWSTR pwszDescription;
  DWORD sidType;
  LONG cost;
  ULONG flags;
  REPAIR_SCOPE scope;
  REPAIR_RISK risk;
  ::UiInfo UiInfo;  // the member keeps the name of its type, as at home
  int rootCauseIndex;
};

// celAttributes counts the entries at rgAttributes. Zero means the pointer need not point
// anywhere.
struct HYPOTHESIS {
  LPWSTR pwszClassName;
  LPWSTR pwszDescription;
  ULONG celAttributes;
  HELPER_ATTRIBUTE* rgAttributes;
};

struct HelperAttributeInfo {
  LPWSTR pwszName;
  ATTRIBUTE_TYPE type;
};

// Diagnostics flags.
#define DF_IMPERSONATION 0x80000000
// The two diagnostics flags are the top two bits of a ULONG, the same bits as RF_RESERVED_CA and
// RF_RESERVED.
#define DF_TRACELESS 0x40000000

struct DiagnosticsInfo {
  LONG cost;
  ULONG flags;
};

// ---- interfaces ----------------------------------------------------------------------
struct INetDiagHelper : IUnknown {
  // celParams counts the entries of rgAttributes, following the cel/rg pairing used throughout.
  STDMETHOD(Initialize)(ULONG celParams, HELPER_ATTRIBUTE* rgAttributes) PURE;
  STDMETHOD(GetDiagnosticsInfo)(DiagnosticsInfo** ppInfo) PURE;
  // Each get of a list fills a count and a pointer to an array of exactly that many elements.
  STDMETHOD(GetKeyAttributes)(ULONG* pcelKeyAttributes, HELPER_ATTRIBUTE** pprgKeyAttributes) PURE;
  // LowHealth and HighUtilization share one shape: a description of the instance goes in, and a
  // description, a deferral time and a status come out.
  STDMETHOD(LowHealth)(LPCWSTR pwszInstanceDescription, LPWSTR* ppwszDescription, LONG* pDeferredTime,
                       DIAGNOSIS_STATUS* pStatus) PURE;
  STDMETHOD(HighUtilization)(LPCWSTR pwszInstanceDescription, LPWSTR* ppwszDescription, LONG* pDeferredTime,
                             DIAGNOSIS_STATUS* pStatus) PURE;
  STDMETHOD(GetLowerHypotheses)(ULONG* pcelHypotheses, HYPOTHESIS** pprgHypotheses) PURE;
  STDMETHOD(GetDownStreamHypotheses)(ULONG* pcelHypotheses, HYPOTHESIS** pprgHypotheses) PURE;
  STDMETHOD(GetHigherHypotheses)(ULONG* pcelHypotheses, HYPOTHESIS** pprgHypotheses) PURE;
  STDMETHOD(GetUpStreamHypotheses)(ULONG* pcelHypotheses, HYPOTHESIS** pprgHypotheses) PURE;
  STDMETHOD(Repair)(RepairInfo* pInfo, LONG* pDeferredTime, REPAIR_STATUS* pStatus) PURE;
  STDMETHOD(Validate)(PROBLEM_TYPE problem, LONG* pDeferredTime, REPAIR_STATUS* pStatus) PURE;
  STDMETHOD(GetRepairInfo)(PROBLEM_TYPE problem, ULONG* pcelInfo, RepairInfo** ppInfo) PURE;
  STDMETHOD(GetLifeTime)(LIFE_TIME* pLifeTime) PURE;
  STDMETHOD(SetLifeTime)(LIFE_TIME lifeTime) PURE;
  STDMETHOD(GetCacheTime)(FILETIME* pCacheTime) PURE;
  STDMETHOD(GetAttributes)(ULONG* pcelAttributes, HELPER_ATTRIBUTE** pprgAttributes) PURE;
  STDMETHOD(Cancel)() PURE;
  STDMETHOD(Cleanup)() PURE;
};
DECLARE_INTERFACE_IID(INetDiagHelper, "C0B35746-EBF5-11D8-BBE9-505054503030")

struct INetDiagHelperInfo : IUnknown {
  STDMETHOD(GetAttributeInfo)(ULONG* pcelAttributes, HelperAttributeInfo** pprgAttributeInfos) PURE;
};
DECLARE_INTERFACE_IID(INetDiagHelperInfo, "C0B35747-EBF5-11D8-BBE9-505054503030")
