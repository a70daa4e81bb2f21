/*
 * Implements the registry's value functions over the key tree. Reads go through ReadValueCopy,
 * which copies a value's type and bytes out inside WithKey. RegGetValueW then checks and reshapes
 * the copy with Shape, and both query calls hand it back through DeliverValue's buffer-size
 * protocol. Writes and deletes go through ChangeValues, which stamps the key's last write time and
 * notifies watches only when the change took effect.
 */
#include <win32/text/casefold.h>
#include <win32/files/env.h>
#include <win32/registry/registry.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include "registry/registry_api.h"

#include <algorithm>
#include <cstring>
#include <optional>

using plat::reg::KeyObject;
using plat::reg::Session;

namespace plat::reg {
namespace {

// Longest value name accepted by RegSetValueExW, counted in UTF-16 units.
constexpr std::size_t kMaxValueName = 16383;

// A type with no RRF_RT bit maps to 0, so it fails any filter narrower than RRF_RT_ANY.
DWORD TypeFlag(DWORD type) {
  switch (type) {
    case REG_NONE:
      return RRF_RT_REG_NONE;
    case REG_SZ:
      return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ:
      return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY:
      return RRF_RT_REG_BINARY;
    case REG_DWORD:
      return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ:
      return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD:
      return RRF_RT_REG_QWORD;
    default:
      return 0;
  }
}

// RegGetValueW's checks and shaping of the stored data.
LONG Shape(DWORD flags, DWORD& type, std::vector<BYTE>& data) {
  // Expansion runs before the type filter, so an expanded REG_EXPAND_SZ value is checked as
  // REG_SZ; the text is cut at its first NUL.
  if (type == REG_EXPAND_SZ && (flags & RRF_NOEXPAND) == 0) {
    auto text = TextOf(data);
    if (const auto nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
    data = BytesOf(plat::ExpandEnvironment(text));
    type = REG_SZ;
  }
  const DWORD allowed = flags & RRF_RT_ANY;
  if (allowed != RRF_RT_ANY && (TypeFlag(type) & allowed) == 0) return ERROR_UNSUPPORTED_TYPE;
  // Numeric types must have their exact size; a 3-byte REG_DWORD fails here even though it passed
  // the filter.
  if ((type == REG_DWORD && data.size() != 4) || (type == REG_QWORD && data.size() != 8))
    return ERROR_DATATYPE_MISMATCH;
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    // Strings come back terminated (a list with its closing empty string).
    data.resize(data.size() & ~std::size_t{1});
    auto text = TextOf(data);
    if (text.empty() || text.back() != 0) text += u'\0';
    if (type == REG_MULTI_SZ && (text.size() < 2 || text[text.size() - 2] != 0)) text += u'\0';
    data = BytesOf(text);
  }
  return ERROR_SUCCESS;
}

}  // namespace

// The type is always reported. With no size pointer, nothing else is returned. With no data
// buffer, only the needed size comes back. When the buffer is too small, nothing is copied, and
// the call reports the needed size and returns ERROR_MORE_DATA.
LONG DeliverValue(DWORD type, const std::vector<BYTE>& bytes, LPDWORD typeOut, LPBYTE data, LPDWORD size) {
  if (typeOut != nullptr) *typeOut = type;
  if (size == nullptr) return ERROR_SUCCESS;
  const auto needed = static_cast<DWORD>(bytes.size());
  if (data != nullptr && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data != nullptr && needed != 0) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG ReadValueCopy(HKEY key, std::u16string_view subKey, std::u16string_view name, REGSAM view, DWORD& type,
                   std::vector<BYTE>& data) {
  // The key itself must allow queries; a sub-key is opened for them.
  return WithKey(key, false, subKey.empty() ? KEY_QUERY_VALUE : 0, [&](Session& session, KeyObject& parent) {
    std::shared_ptr<KeyObject> child;
    if (!subKey.empty())
      if (const LONG error = OpenBelow(session, parent, subKey, view, child); error != ERROR_SUCCESS) return error;
    // Because the value is copied out here, Shape and DeliverValue run after WithKey's callback
    // has returned.
    const auto* value = FindValue(child ? *child : parent, name);
    if (value == nullptr) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    type = value->type;
    data = value->data;
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

}  // namespace plat::reg

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  // A data buffer without a size pointer cannot be bounded.
  if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
  DWORD storedType = 0;
  std::vector<BYTE> stored;
  if (const LONG error =
          plat::reg::ReadValueCopy(key, u"", valueName != nullptr ? valueName : u"", 0, storedType, stored);
      error != ERROR_SUCCESS)
    return error;
  return plat::reg::DeliverValue(storedType, stored, type, data, size);
}

LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, PVOID data, LPDWORD size) {
  // A filter of only REG_EXPAND_SZ with expansion on could never match, since expansion turns the
  // value into REG_SZ.
  if ((data != nullptr && size == nullptr) || (flags & RRF_RT_ANY) == 0 ||
      ((flags & RRF_RT_ANY) == RRF_RT_REG_EXPAND_SZ && (flags & RRF_NOEXPAND) == 0))
    return ERROR_INVALID_PARAMETER;
  // Taken before DeliverValue overwrites *size, so RRF_ZEROONFAILURE clears the caller's whole
  // buffer rather than the needed size.
  const DWORD capacity = size != nullptr ? *size : 0;
  // When both view flags are set, the 32-bit view wins.
  const REGSAM view = (flags & RRF_SUBKEY_WOW6432KEY) != 0   ? KEY_WOW64_32KEY
                      : (flags & RRF_SUBKEY_WOW6464KEY) != 0 ? KEY_WOW64_64KEY
                                                             : 0;
  DWORD storedType = 0;
  std::vector<BYTE> stored;
  LONG result = plat::reg::ReadValueCopy(key, subKey != nullptr ? subKey : u"", valueName != nullptr ? valueName : u"",
                                         view, storedType, stored);
  if (result == ERROR_SUCCESS) result = plat::reg::Shape(flags, storedType, stored);
  if (result == ERROR_SUCCESS)
    result = plat::reg::DeliverValue(storedType, stored, type, static_cast<LPBYTE>(data), size);
  if (result != ERROR_SUCCESS && (flags & RRF_ZEROONFAILURE) != 0 && data != nullptr) std::memset(data, 0, capacity);
  return result;
}

// Changes the first layer of a key's values and tells the watches.
template <class Change>
LONG ChangeValues(HKEY key, Change&& change) {
  return plat::reg::WithKey(key, true, KEY_SET_VALUE, [&](Session& session, KeyObject& object) {
    auto& target = object.Target();
    // When the change reports nothing done, neither the write time nor the watches are touched.
    if (!change(target)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    target.lastWrite = plat::reg::Now();
    session.Changed(target, REG_NOTIFY_CHANGE_LAST_SET);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  const std::u16string_view name = valueName != nullptr ? valueName : u"";
  if (name.size() > plat::reg::kMaxValueName) return ERROR_INVALID_PARAMETER;
  // A null pointer with size 0 stores empty data.
  if (data == nullptr && size != 0) return ERROR_NOACCESS;
  return ChangeValues(key, [&](plat::reg::Key& target) {
    // The type and size are stored unchecked; a wrongly sized REG_DWORD only fails later in
    // RegGetValueW's Shape.
    target.SetValue({std::u16string(name), type, std::vector<BYTE>(data, data + size)});
    return true;
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  return ChangeValues(
      key, [&](plat::reg::Key& target) { return target.EraseValue(valueName != nullptr ? valueName : u""); });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD size) {
  if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
  return plat::reg::WithKey(key, false, KEY_QUERY_VALUE, [&](Session&, KeyObject& object) {
    const auto values = plat::reg::ValuesOf(object);
    // The index runs over ValuesOf's list; an index past its end ends enumeration.
    if (index >= values.size()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
    // The name is copied first, so a name buffer that is too small stops the call before any data
    // goes out.
    if (const LONG error = plat::reg::CopyName(values[index]->name, name, nameLength); error != ERROR_SUCCESS)
      return error;
    return plat::reg::DeliverValue(values[index]->type, values[index]->data, type, data, size);
  });
}
