/*
 * Reads and writes single registry values by wide names through the registry's ANSI calls.
 * ReadRegistryValue and WriteRegistryValue convert both names with AnsiNames, open or create one
 * CRegHelperKey in the view the flags choose, and pass the value to its QueryValue or SetValue.
 * CRegHelperKey keeps the result of its last Open or Create as its state, which every value call
 * returns when it is not 0. Enciphered values go through the enciphered value helpers; others go
 * straight to RegQueryValueExA and RegSetValueExA, with text converted between wide and ANSI.
 */
#include "shared/registry/registry_value.h"

#include "shared/registry/enciphered_value.h"
#include "shared/registry/registry_text.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// The first read of an enciphered value: a number or a short text fits at once.
constexpr DWORD kValueFirstRead = 500;

// REG_EXPAND_SZ is not in this set, so it passes unconverted.
bool IsText(DWORD type) { return type == REG_SZ || type == REG_MULTI_SZ; }

REGSAM ViewAccess(DWORD flags) {
  // The 32-bit bit is checked first, so flags 0x18 give KEY_WOW64_32KEY.
  if (flags & kRegValue32BitView) return KEY_WOW64_32KEY;
  if (flags & kRegValue64BitView) return KEY_WOW64_64KEY;
  return 0;
}

// The sub-key and value names of one call, in ANSI.
struct AnsiNames {
  DWORD Convert(LPCWSTR subKeyName, LPCWSTR valueName) {
    const DWORD error = AnsiRegistryName(subKeyName, subKey);
    // The sub-key is converted first, and its failure stops before the value name.
    return error != ERROR_SUCCESS ? error : AnsiRegistryName(valueName, value);
  }
  // An absent name maps to a null pointer.
  LPCSTR SubKey() const { return subKey ? subKey->c_str() : nullptr; }
  LPCSTR Value() const { return value ? value->c_str() : nullptr; }

  std::optional<std::string> subKey;
  std::optional<std::string> value;
};

}  // namespace

DWORD ReadRegistryValue(HKEY root, LPCWSTR subKey, LPCWSTR valueName, LPDWORD type, LPVOID data, LPDWORD size,
                        DWORD flags) {
  AnsiNames names;
  if (const DWORD error = names.Convert(subKey, valueName); error != ERROR_SUCCESS) return error;
  CRegHelperKey key;
  if (const DWORD error = key.Open(root, names.SubKey(), flags, KEY_READ); error != ERROR_SUCCESS) {
    // A 122 is reported as 234, as the size protocol expects.
    return error == ERROR_INSUFFICIENT_BUFFER ? ERROR_MORE_DATA : error;
  }
  return key.QueryValue(names.Value(), type, data, size, flags, true);
}

DWORD WriteRegistryValue(HKEY root, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data, DWORD size,
                         DWORD flags) {
  AnsiNames names;
  if (const DWORD error = names.Convert(subKey, valueName); error != ERROR_SUCCESS) return error;
  CRegHelperKey key;
  DWORD disposition = 0;
  // A failed Create is not returned here; SetValue then returns it as the key's state.
  if (key.Create(root, names.SubKey(), &disposition, flags, KEY_ALL_ACCESS) == ERROR_SUCCESS) {
    // Security is recursive only for a key that already existed, since a new key has no sub-keys
    // yet.
    const bool created = disposition == REG_CREATED_NEW_KEY;
    // The key is written either way: its security is a courtesy to other users.
    if ((flags & kRegValueSecureKey) || ((flags & kRegValueSecureNewKey) && created)) key.ApplyKeySecurity(!created);
  }
  return key.SetValue(names.Value(), type, data, size, flags, true);
}

CRegHelperKey::~CRegHelperKey() { Close(); }

void CRegHelperKey::Close() {
  key_.reset();
  // After Close, every value call fails with ERROR_INVALID_HANDLE until the next successful Open
  // or Create.
  state_ = ERROR_INVALID_HANDLE;
}

DWORD CRegHelperKey::Open(HKEY root, LPCSTR subKey, DWORD flags, REGSAM access) {
  // Closing first means a failed Open leaves no key held and its error as the state.
  Close();
  HKEY key = nullptr;
  state_ = RegOpenKeyExA(root, subKey, 0, access | ViewAccess(flags), &key);
  if (state_ == ERROR_SUCCESS) key_.reset(key);
  return state_;
}

DWORD CRegHelperKey::Create(HKEY root, LPCSTR subKey, LPDWORD disposition, DWORD flags, REGSAM access) {
  Close();
  HKEY key = nullptr;
  DWORD created = 0;
  state_ = RegCreateKeyExA(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access | ViewAccess(flags), nullptr,
                           &key, &created);
  if (state_ == ERROR_SUCCESS) key_.reset(key);
  // The disposition is written on failure too, as 0.
  if (disposition != nullptr) *disposition = created;
  return state_;
}

DWORD CRegHelperKey::QueryValue(LPCSTR valueName, LPDWORD type, LPVOID data, LPDWORD size, DWORD flags,
                                bool convert) {
  if (state_ != ERROR_SUCCESS) return state_;
  return (flags & kRegValueEnciphered) ? QueryEnciphered(valueName, type, data, size, convert)
                                       : QueryPlain(valueName, type, data, size, convert);
}

DWORD CRegHelperKey::QueryPlain(LPCSTR valueName, LPDWORD type, LPVOID data, LPDWORD size, bool convert) {
  // The caller's capacity is kept, because the first read overwrites *size.
  const DWORD capacity = size != nullptr ? *size : 0;
  DWORD storedType = REG_NONE;
  DWORD error = RegQueryValueExA(key_.get(), valueName, nullptr, &storedType, static_cast<LPBYTE>(data), size);
  if (type != nullptr) *type = storedType;
  // The first read is returned as it is unless conversion applies: non-text, no size, an error
  // other than 234, or an empty value.
  if (!convert || size == nullptr || !IsText(storedType) || (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) ||
      *size == 0) {
    return error;
  }
  // Read again as ANSI text and deliver it wide.
  if (data != nullptr) std::memset(data, 0, capacity);
  try {
    // *size now holds the ANSI size from the first read.
    std::vector<char> ansi(*size);
    DWORD ansiSize = *size;
    error = RegQueryValueExA(key_.get(), valueName, nullptr, &storedType, reinterpret_cast<LPBYTE>(ansi.data()), &ansiSize);
    // This read fails, for example with 234, if the value grew between the two reads.
    if (error != ERROR_SUCCESS) return error;
    *size = capacity;
    return DeliverWideText(storedType, ansi.data(), ansiSize, static_cast<BYTE*>(data), size);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

DWORD CRegHelperKey::QueryEnciphered(LPCSTR valueName, LPDWORD type, LPVOID data, LPDWORD size, bool convert) {
  if (type == nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  EncipheredValue value;
  // Passes the first read size and whether a size was asked for.
  const DWORD error = ReadEncipheredValue(key_.get(), valueName, kValueFirstRead, size != nullptr, value);
  if (error != ERROR_SUCCESS) return error;
  if (type != nullptr) *type = value.type;
  // Only the type was asked for.
  if (size == nullptr) return ERROR_SUCCESS;
  return DeliverPlainValue(value, data, size, convert, CP_ACP);
}

DWORD CRegHelperKey::SetValue(LPCSTR valueName, DWORD type, LPCVOID data, DWORD size, DWORD flags, bool convert) {
  if (state_ != ERROR_SUCCESS) return state_;
  const bool enciphered = (flags & kRegValueEnciphered) != 0;
  if (enciphered && (data == nullptr || size == 0)) return ERROR_INVALID_PARAMETER;
  const BYTE* bytes = static_cast<const BYTE*>(data);
  std::string ansi;
  // Text is narrowed into `ansi`, which stays alive to the end of the function for the write
  // below.
  if (convert && IsText(type) && data != nullptr && size != 0) {
    if (const DWORD error = WideValueToNarrow(type, data, size, ansi, CP_ACP); error != ERROR_SUCCESS) return error;
    bytes = reinterpret_cast<const BYTE*>(ansi.data());
    size = static_cast<DWORD>(ansi.size());
  }
  if (!enciphered) return RegSetValueExA(key_.get(), valueName, 0, type, bytes, size);
  return WriteEncipheredValue(key_.get(), valueName, type, bytes, size);
}
