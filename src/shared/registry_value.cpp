/*
 * Reads and writes registry values named by wide strings, through the ANSI registry API.
 * ReadRegistryValue and WriteRegistryValue convert both names to ANSI, open or create the key with
 * CRegHelperKey in the view the flags choose, then query or set the value with text conversion on.
 * CRegHelperKey holds one open handle and, in state_, the result of its last open or create;
 * QueryValue and SetValue return that state without touching the registry unless it is success.
 * With kRegValueEnciphered, a value is kept as a REG_BINARY blob (registry_value_blob) that
 * records the plain type, and text inside the blob is ANSI.
 */
#include "shared/registry_value.h"

#include "shared/registry_text.h"
#include "shared/registry_value_blob.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// The first read of an enciphered value: a number or a short text fits at once.
constexpr DWORD kFirstBlobRead = 500;

// Only REG_SZ and REG_MULTI_SZ are converted; REG_EXPAND_SZ and every other type pass as bytes
// unchanged.
bool IsText(DWORD type) { return type == REG_SZ || type == REG_MULTI_SZ; }

REGSAM ViewAccess(DWORD flags) {
  // The 32-bit view wins when both flags are set; with neither flag, the process's default view is
  // used.
  if (flags & kRegValue32BitView) return KEY_WOW64_32KEY;
  if (flags & kRegValue64BitView) return KEY_WOW64_64KEY;
  return 0;
}

// A name in ANSI; a null or empty name stays null.
DWORD AnsiName(LPCWSTR name, std::optional<std::string>& ansi) {
  ansi.reset();
  // A null name makes the registry calls use the root key itself, or the key's default value.
  if (name == nullptr || *name == u'\0') return ERROR_SUCCESS;
  std::string text;
  const DWORD error = WideStringToAnsi(name, wcslen(name), text);
  // A conversion that runs out of buffer is reported as ERROR_MORE_DATA, as the registry would
  // report it.
  if (error != ERROR_SUCCESS) return error == ERROR_INSUFFICIENT_BUFFER ? ERROR_MORE_DATA : error;
  ansi = std::move(text);
  return ERROR_SUCCESS;
}

// The sub-key and value names of one call, in ANSI.
struct AnsiNames {
  DWORD Convert(LPCWSTR subKeyName, LPCWSTR valueName) {
    const DWORD error = AnsiName(subKeyName, subKey);
    // The sub-key is converted first; when it fails, the value name is left null.
    return error != ERROR_SUCCESS ? error : AnsiName(valueName, value);
  }
  LPCSTR SubKey() const { return subKey ? subKey->c_str() : nullptr; }
  LPCSTR Value() const { return value ? value->c_str() : nullptr; }

  std::optional<std::string> subKey;
  std::optional<std::string> value;
};

// Wide text given as bytes (not necessarily aligned for wide characters) in its ANSI form.
DWORD TextToAnsi(DWORD type, LPCVOID data, DWORD size, std::string& ansi) {
  try {
    // The division drops an odd trailing byte: a size of 7 gives 3 characters and copies 6 bytes.
    // Copying into the string keeps characters from being read at an unaligned address.
    std::u16string wide(size / sizeof(WCHAR), u'\0');
    std::memcpy(wide.data(), data, wide.size() * sizeof(WCHAR));
    return type == REG_MULTI_SZ ? WideMultiStringToAnsi(wide.data(), wide.size(), ansi)
                                : WideStringToAnsi(wide.data(), wide.size(), ansi);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

}  // namespace

DWORD ReadRegistryValue(HKEY root, LPCWSTR subKey, LPCWSTR valueName, LPDWORD type, LPVOID data, LPDWORD size,
                        DWORD flags) {
  AnsiNames names;
  if (const DWORD error = names.Convert(subKey, valueName); error != ERROR_SUCCESS) return error;
  CRegHelperKey key;
  if (const DWORD error = key.Open(root, names.SubKey(), flags, KEY_READ); error != ERROR_SUCCESS) {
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
  // When the create fails, the key keeps the error in state_, and SetValue below returns it.
  if (key.Create(root, names.SubKey(), &disposition, flags, KEY_ALL_ACCESS) == ERROR_SUCCESS) {
    const bool created = disposition == REG_CREATED_NEW_KEY;
    // The key is written either way: its security is a courtesy to other users.
    if ((flags & kRegValueSecureKey) || ((flags & kRegValueSecureNewKey) && created)) key.ApplyKeySecurity(!created);
  }
  return key.SetValue(names.Value(), type, data, size, flags, true);
}

CRegHelperKey::~CRegHelperKey() { Close(); }

void CRegHelperKey::Close() {
  if (key_ != nullptr) RegCloseKey(key_);
  key_ = nullptr;
  // With state_ reset, later queries and sets fail until the next open or create succeeds.
  state_ = ERROR_INVALID_HANDLE;
}

DWORD CRegHelperKey::Open(HKEY root, LPCSTR subKey, DWORD flags, REGSAM access) {
  // Any earlier handle is closed first, so one object holds at most one key.
  Close();
  HKEY key = nullptr;
  state_ = RegOpenKeyExA(root, subKey, 0, access | ViewAccess(flags), &key);
  if (state_ == ERROR_SUCCESS) key_ = key;
  return state_;
}

DWORD CRegHelperKey::Create(HKEY root, LPCSTR subKey, LPDWORD disposition, DWORD flags, REGSAM access) {
  Close();
  HKEY key = nullptr;
  DWORD created = 0;
  state_ = RegCreateKeyExA(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access | ViewAccess(flags), nullptr,
                           &key, &created);
  if (state_ == ERROR_SUCCESS) key_ = key;
  // The disposition is written even on failure, as 0.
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
  // The capacity is saved first because RegQueryValueExA overwrites *size with the stored byte
  // count.
  const DWORD capacity = size != nullptr ? *size : 0;
  DWORD storedType = REG_NONE;
  DWORD error = RegQueryValueExA(key_, valueName, nullptr, &storedType, static_cast<LPBYTE>(data), size);
  if (type != nullptr) *type = storedType;
  // The raw result is returned unless the caller wants conversion, gave a size, the value is text,
  // the read succeeded or only lacked room, and the value is not empty.
  if (!convert || size == nullptr || !IsText(storedType) || (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) ||
      *size == 0) {
    return error;
  }
  // Read again as ANSI text and deliver it wide.
  if (data != nullptr) std::memset(data, 0, capacity);
  try {
    std::vector<char> ansi(*size);
    DWORD ansiSize = *size;
    // The second read fills a buffer sized from the byte count the first read reported.
    error = RegQueryValueExA(key_, valueName, nullptr, &storedType, reinterpret_cast<LPBYTE>(ansi.data()), &ansiSize);
    if (error != ERROR_SUCCESS) return error;
    *size = capacity;
    return DeliverWideText(storedType, ansi.data(), ansiSize, static_cast<BYTE*>(data), size);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

DWORD CRegHelperKey::QueryEnciphered(LPCSTR valueName, LPDWORD type, LPVOID data, LPDWORD size, bool convert) {
  // At least one of type and size is required; with neither, nothing could be returned.
  if (type == nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    std::vector<BYTE> blob(kFirstBlobRead);
    DWORD blobSize = kFirstBlobRead;
    DWORD storedType = REG_NONE;
    // A blob over 500 bytes fails with ERROR_MORE_DATA and sets blobSize to its length. A
    // 1200-byte blob, for example, is then read once more into a 1200-byte buffer.
    DWORD error = RegQueryValueExA(key_, valueName, nullptr, &storedType, blob.data(), &blobSize);
    if (error == ERROR_MORE_DATA) {
      blob.resize(blobSize);
      error = RegQueryValueExA(key_, valueName, nullptr, &storedType, blob.data(), &blobSize);
    }
    if (error != ERROR_SUCCESS) return error;
    // SetValue stores every enciphered value as REG_BINARY, so any other stored type is invalid
    // data.
    if (storedType != REG_BINARY) return ERROR_INVALID_DATA;
    DWORD plainType = REG_NONE;
    DWORD length = 0;
    // With no output buffer, this pass only checks the blob and yields its type and body length.
    error = DecipherRegistryValue(blob.data(), blobSize, &plainType, nullptr, &length);
    if (error != ERROR_SUCCESS) return error;
    if (type != nullptr) *type = plainType;
    if (size == nullptr) return ERROR_SUCCESS;

    std::vector<BYTE> plain(length);
    // A zero-length body skips deciphering, and `plain` stays empty.
    if (length != 0) {
      error = DecipherRegistryValue(blob.data(), blobSize, nullptr, plain.data(), &length);
      if (error != ERROR_SUCCESS) return error;
    }
    if (convert && IsText(plainType)) {
      // Text is delivered with the caller's capacity still in *size.
      return DeliverWideText(plainType, reinterpret_cast<const char*>(plain.data()), length, static_cast<BYTE*>(data),
                             size);
    }
    const DWORD capacity = *size;
    *size = length;
    if (data == nullptr || length == 0) return ERROR_SUCCESS;
    if (capacity < length) return ERROR_MORE_DATA;
    std::memcpy(data, plain.data(), length);
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

DWORD CRegHelperKey::SetValue(LPCSTR valueName, DWORD type, LPCVOID data, DWORD size, DWORD flags, bool convert) {
  if (state_ != ERROR_SUCCESS) return state_;
  const bool enciphered = (flags & kRegValueEnciphered) != 0;
  // An enciphered write needs a value; an empty one is refused before any conversion.
  if (enciphered && (data == nullptr || size == 0)) return ERROR_INVALID_PARAMETER;
  const BYTE* bytes = static_cast<const BYTE*>(data);
  std::string ansi;
  if (convert && IsText(type) && data != nullptr && size != 0) {
    if (const DWORD error = TextToAnsi(type, data, size, ansi); error != ERROR_SUCCESS) return error;
    bytes = reinterpret_cast<const BYTE*>(ansi.data());
    // From here on, size is the ANSI byte count, and that count is what the blob records as its
    // body length.
    size = static_cast<DWORD>(ansi.size());
  }
  if (!enciphered) return RegSetValueExA(key_, valueName, 0, type, bytes, size);

  try {
    // The blob is sized at exactly body plus header, so Encipher's size test passes, and the sum
    // is done in std::size_t.
    std::vector<BYTE> blob(std::size_t{size} + kRegistryBlobHeaderSize);
    const DWORD error = EncipherRegistryValue(bytes, size, type, blob.data(), static_cast<DWORD>(blob.size()));
    if (error != ERROR_SUCCESS) return error;
    return RegSetValueExA(key_, valueName, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}
