/*
 * Implements the narrow-character registry calls by converting names, class names and string data
 * to UTF-16 and handing them to the wide calls or shared helpers. Wide turns a null pointer into
 * no string, and OrNull turns that back into a null pointer, so a null argument stays null in the
 * wide call instead of becoming an empty name. Queries read a copy of the value and narrow the
 * string types before the common delivery rules apply. Setting a value widens string data before
 * it is stored.
 */
#include <win32/registry/registry.h>
#include <winerror.h>

#include <win32/text/codepage.h>
#include "registry/registry_api.h"

#include <optional>
#include <string>

namespace {

// ANSI names and strings are Windows-1252 here.
std::optional<std::u16string> Wide(LPCSTR text) {
  if (text == nullptr) return std::nullopt;
  return plat::MultiByteToWide(text);
}

// The pointer points into the optional's string, so it is valid only while that optional lives; at
// the call sites below, the temporary from Wide lasts until the end of the full expression.
const char16_t* OrNull(const std::optional<std::u16string>& text) { return text ? text->c_str() : nullptr; }

bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
  return RegOpenKeyExW(key, OrNull(Wide(subKey)), options, desired, result);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES* attributes, PHKEY result, LPDWORD disposition) {
  // The class name is kept in a named variable because RegCreateKeyExW takes a non-const pointer,
  // which only data() of a live string can give.
  auto wideClass = Wide(keyClass);
  return RegCreateKeyExW(key, OrNull(Wide(subKey)), reserved, wideClass ? wideClass->data() : nullptr, options, desired,
                         attributes, result, disposition);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  // Rejected before any read: a non-null reserved pointer, or a buffer passed with no size.
  if (reserved != nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
  DWORD storedType = 0;
  std::vector<BYTE> stored;
  // A null value name reads as the empty name; the empty sub-key means the key itself, with no
  // view bits.
  const auto name = Wide(valueName);
  if (const LONG error = plat::reg::ReadValueCopy(key, u"", name ? *name : u"", 0, storedType, stored);
      error != ERROR_SUCCESS)
    return error;
  // Only string types are narrowed, so the size reported and copied is the narrow one. For
  // example, 6 stored bytes become 3.
  if (IsString(storedType)) {
    // Each UTF-16 unit becomes one byte; a stray odd byte is dropped.
    const auto narrow = plat::WideToMultiByte(plat::reg::TextOf(stored));
    stored.assign(narrow.begin(), narrow.end());
  }
  return plat::reg::DeliverValue(storedType, stored, type, data, size);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  const auto name = Wide(valueName);
  // Non-string types and null data go through unchanged, with their byte size.
  if (!IsString(type) || data == nullptr) return RegSetValueExW(key, OrNull(name), reserved, type, data, size);
  // Exactly `size` bytes are widened, terminator included if it lies within them, and the wide
  // byte count is passed on, so 4 narrow bytes become 8.
  const auto wide =
      plat::reg::BytesOf(plat::MultiByteToWide(std::string_view(reinterpret_cast<const char*>(data), size)));
  return RegSetValueExW(key, OrNull(name), reserved, type, wide.data(), static_cast<DWORD>(wide.size()));
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) { return RegDeleteValueW(key, OrNull(Wide(valueName))); }

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) { return RegDeleteKeyW(key, OrNull(Wide(subKey))); }
