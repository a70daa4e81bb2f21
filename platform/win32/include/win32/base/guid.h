// GUIDs with the Windows in-memory layout: Data1, Data2 and Data3 little-endian (host
// order on every machine this builds for), then the eight bytes of Data4.
#pragma once

#include <win32/base/types.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using UUID = GUID;
using KNOWNFOLDERID = GUID;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
#define InlineIsEqualGUID(a, b) IsEqualGUID(a, b)

// Declares (and defines: inline variables) a named GUID.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

// ---- Text forms --------------------------------------------------------------------
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case. Returns the characters written
// including the terminator (39), or 0 when `capacity` is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity);

// Parse the braced form (hex digits in either case). A null text gives GUID_NULL.
// CLSIDFromString answers CO_E_CLASSSTRING for any other text, IIDFromString
// E_INVALIDARG; a null result pointer is E_INVALIDARG.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);

// ---- RPC UUIDs ---------------------------------------------------------------------
using RPC_STATUS = LONG;
using RPC_WSTR = WCHAR*;
#define RPC_S_OK 0
#define RPC_S_INVALID_ARG 87
#define RPC_S_OUT_OF_MEMORY 14

// A random (version 4) UUID.
RPC_STATUS UuidCreate(UUID* uuid);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case, without braces; the caller frees
// the text with RpcStringFreeW.
RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* text);
// Frees a text from UuidToStringW and nulls the pointer.
RPC_STATUS RpcStringFreeW(RPC_WSTR* text);

namespace plat {

// Fills a buffer with random bytes. UuidCreate draws from the system's random source
// unless a test installs another one (an empty function restores the default).
using RandomSource = std::function<void(std::span<std::uint8_t>)>;
void SetUuidRandomSource(RandomSource source);

}  // namespace plat
