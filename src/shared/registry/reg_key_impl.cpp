/*
 * Wraps one registry key handle in CRegKeyImpl. Every typed Set and Query accessor is built on the
 * virtual QueryValue and SetValue, so an override of those two reaches all the typed forms. Open
 * and Create pass a new handle to Replace, which closes the old handle and records the registry
 * view from the access mask; DeleteSubKey and RecurseDeleteKey reuse that view. Close honours the
 * delete-on-close flag before it releases the handle, while Detach and Attach move a handle out or
 * in without closing it.
 */
#include "shared/registry/reg_key_impl.h"

#include <algorithm>
#include <string_view>

namespace Fennrock::internal {
namespace {

constexpr ULONG kGuidTextCapacity = 64;
// KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE: what deleting a tree needs of each key.
constexpr REGSAM kTreeDeletionAccess = 0x2001F;

using DeleteKeyExFn = LSTATUS (*)(HKEY key, LPCWSTR subKey, REGSAM view, DWORD reserved);

// RegDeleteKeyExW where the system offers it, looked up once per process.
DeleteKeyExFn DeleteKeyEx() {
  // A function-local static, so the module lookup runs on the first call only. A null result, when
  // the export is absent, is kept as well and sends DeleteSubKey to RegDeleteKeyW for the rest of
  // the process.
  static const DeleteKeyExFn function = [] {
    HMODULE advapi32 = GetModuleHandleW(u"Advapi32.dll");
    return advapi32 != nullptr ? reinterpret_cast<DeleteKeyExFn>(GetProcAddress(advapi32, "RegDeleteKeyExW")) : nullptr;
  }();
  return function;
}

// The byte size of a text with its terminator: "abc" gives (3 + 1) * 2 = 8.
ULONG Bytes(std::u16string_view text) { return static_cast<ULONG>((text.size() + 1) * sizeof(WCHAR)); }

// A value of a fixed size and type, read through the key's raw read.
template <class Value>
LONG QueryFixed(CRegKeyImpl& key, LPCWSTR name, DWORD expectedType, Value& value) {
  if (key.GetHandle() == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD type = REG_NONE;
  // The buffer is exactly the size of Value. With the default QueryValue, a larger stored value
  // fails with 234 rather than being cut.
  ULONG bytes = sizeof value;
  // The read goes through the virtual key.QueryValue, so an override of the raw read also serves
  // the DWORD and QWORD forms.
  if (const LONG error = key.QueryValue(name, &type, &value, &bytes); error != ERROR_SUCCESS) return error;
  // The type is checked only after the read, so when this returns 13 `value` already holds the
  // stored bytes.
  return type == expectedType ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

}  // namespace

CRegKeyImpl::~CRegKeyImpl() { CRegKeyImpl::Close(); }

LONG CRegKeyImpl::QueryValue(LPCWSTR name, DWORD* type, void* data, ULONG* bytes) {
  return RegQueryValueExW(m_key, name, nullptr, type, static_cast<LPBYTE>(data), bytes);
}

LONG CRegKeyImpl::SetValue(LPCWSTR name, DWORD type, const void* data, ULONG bytes) {
  if (data == nullptr || bytes == 0) return ERROR_INVALID_PARAMETER;
  return RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(data), bytes);
}

LONG CRegKeyImpl::SetGUIDValue(LPCWSTR name, REFGUID guid) {
  WCHAR text[kGuidTextCapacity];
  // Renders the braced text form, which is stored as REG_SZ through the virtual SetStringValue.
  StringFromGUID2(guid, text, static_cast<int>(kGuidTextCapacity));
  return SetStringValue(name, text, REG_SZ);
}

LONG CRegKeyImpl::SetBinaryValue(LPCWSTR name, const void* data, ULONG bytes) {
  return SetValue(name, REG_BINARY, data, bytes);
}

LONG CRegKeyImpl::SetDWORDValue(LPCWSTR name, DWORD value) { return SetValue(name, REG_DWORD, &value, sizeof value); }

LONG CRegKeyImpl::SetQWORDValue(LPCWSTR name, ULONGLONG value) {
  return SetValue(name, REG_QWORD, &value, sizeof value);
}

LONG CRegKeyImpl::SetStringValue(LPCWSTR name, LPCWSTR value, DWORD type) {
  if (value == nullptr) return ERROR_INVALID_DATA;
  // The size counts the terminator, so the stored text ends with its NUL.
  return SetValue(name, type, value, Bytes(value));
}

LONG CRegKeyImpl::SetMultiStringValue(LPCWSTR name, LPCWSTR value) {
  if (value == nullptr) return ERROR_INVALID_DATA;
  ULONG bytes = sizeof(WCHAR);  // the closing empty string
  // Each pass adds one text with its terminator and steps past it, and the loop stops at the empty
  // text that closes the list. For "a\0bc\0\0" this gives 2 + 4 + 6 = 12 bytes, which is six
  // units.
  for (LPCWSTR text = value; *text != 0; text += std::u16string_view(text).size() + 1) bytes += Bytes(text);
  return SetValue(name, REG_MULTI_SZ, value, bytes);
}

LONG CRegKeyImpl::QueryGUIDValue(LPCWSTR name, GUID& guid) {
  // Zeroed first, so every failure, including a failed string read, leaves GUID_NULL.
  guid = GUID_NULL;
  WCHAR text[kGuidTextCapacity];
  // At most kGuidTextCapacity characters are read; a longer text fails inside QueryStringValue.
  ULONG chars = kGuidTextCapacity;
  if (const LONG error = QueryStringValue(name, text, &chars); error != ERROR_SUCCESS) return error;
  // CLSIDFromString also accepts a ProgID, so the leading brace check keeps non-GUID text from
  // resolving to a class ID.
  if (text[0] != u'{' || FAILED(CLSIDFromString(text, &guid))) {
    guid = GUID_NULL;
    return ERROR_INVALID_DATA;
  }
  return ERROR_SUCCESS;
}

LONG CRegKeyImpl::QueryBinaryValue(LPCWSTR name, void* data, ULONG* bytes) {
  if (m_key == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD type = REG_NONE;
  if (const LONG error = QueryValue(name, &type, data, bytes); error != ERROR_SUCCESS) return error;
  return type == REG_BINARY ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

LONG CRegKeyImpl::QueryDWORDValue(LPCWSTR name, DWORD& value) { return QueryFixed(*this, name, REG_DWORD, value); }

LONG CRegKeyImpl::QueryQWORDValue(LPCWSTR name, ULONGLONG& value) { return QueryFixed(*this, name, REG_QWORD, value); }

LONG CRegKeyImpl::QueryStringValueToString(LPCWSTR name, std::u16string& value) {
  ULONG chars = 0;
  // The first call passes a null buffer and only measures, giving the character count with the
  // terminator.
  if (const LONG error = QueryStringValue(name, nullptr, &chars); error != ERROR_SUCCESS) return error;
  // At least one character: an empty value is given its terminator.
  std::u16string buffer(std::max<ULONG>(chars, 1), u'\0');
  chars = static_cast<ULONG>(buffer.size());
  // This read fails if the value grew between the two calls. That error is returned and `value` is
  // left as it was.
  if (const LONG error = QueryStringValue(name, buffer.data(), &chars); error != ERROR_SUCCESS) return error;
  // Assigning from c_str stops at the first NUL, so the terminator and anything after an embedded
  // NUL are dropped.
  value.assign(buffer.c_str());
  return ERROR_SUCCESS;
}

LONG CRegKeyImpl::QueryStringValue(LPCWSTR name, LPWSTR value, ULONG* chars) {
  if (m_key == nullptr || chars == nullptr) return ERROR_INVALID_PARAMETER;
  const ULONG capacity = *chars;
  // The capacity in characters becomes a byte count for the raw read.
  ULONG bytes = capacity * sizeof(WCHAR);
  *chars = 0;
  DWORD type = REG_NONE;
  if (const LONG error = QueryValue(name, &type, value, &bytes); error != ERROR_SUCCESS) return error;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  // Only a filled buffer is checked. An odd byte count, or a last unit that is not NUL, gives 13.
  // For example, "ab" stored as 6 bytes has value[2] == 0, so *chars becomes 3.
  if (value != nullptr) {
    // An empty stored value still gets a terminator when there is room, and *chars stays 0.
    if (bytes == 0) {
      if (capacity > 0) value[0] = 0;
    } else if (bytes % sizeof(WCHAR) != 0 || value[bytes / sizeof(WCHAR) - 1] != 0) {
      return ERROR_INVALID_DATA;
    }
  }
  *chars = bytes / sizeof(WCHAR);
  return ERROR_SUCCESS;
}

LONG CRegKeyImpl::QueryMultiStringValue(LPCWSTR name, LPWSTR value, ULONG* chars) {
  if (chars == nullptr) return ERROR_INVALID_PARAMETER;
  // The buffer must hold at least the two closing NULs of an empty list.
  if (value != nullptr && *chars < 2) return ERROR_INSUFFICIENT_BUFFER;
  ULONG bytes = *chars * sizeof(WCHAR);
  *chars = 0;
  DWORD type = REG_NONE;
  if (const LONG error = QueryValue(name, &type, value, &bytes); error != ERROR_SUCCESS) return error;
  if (type != REG_MULTI_SZ) return ERROR_INVALID_DATA;
  if (value != nullptr) {
    const ULONG count = bytes / sizeof(WCHAR);
    // An empty list is a single 0 unit (count 1); any longer list must end in two NULs. For
    // example, "a\0\0" is 6 bytes, count 3, with value[2] and value[1] both 0.
    if (bytes % sizeof(WCHAR) != 0 || count < 1 || value[count - 1] != 0 || (count > 1 && value[count - 2] != 0))
      return ERROR_INVALID_DATA;
  }
  *chars = bytes / sizeof(WCHAR);
  return ERROR_SUCCESS;
}

LONG CRegKeyImpl::GetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor, LPDWORD bytes) {
  if (m_key == nullptr || bytes == nullptr) return ERROR_INVALID_PARAMETER;
  return RegGetKeySecurity(m_key, information, descriptor, bytes);
}

LONG CRegKeyImpl::SetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
  if (m_key == nullptr || descriptor == nullptr) return ERROR_INVALID_PARAMETER;
  return RegSetKeySecurity(m_key, information, descriptor);
}

LONG CRegKeyImpl::Create(HKEY parent, LPCWSTR name, LPWSTR className, DWORD options, REGSAM access,
                         LPSECURITY_ATTRIBUTES security, LPDWORD disposition) {
  HKEY key = nullptr;
  DWORD made = 0;
  // `made` stays 0 when creation fails.
  const LONG error = RegCreateKeyExW(parent, name, 0, className, options, access, security, &key, &made);
  if (disposition != nullptr) *disposition = made;
  if (error != ERROR_SUCCESS) return error;
  // On success the result is the close result of the key held before, not the create result.
  return Replace(key, access);
}

LONG CRegKeyImpl::Open(HKEY parent, LPCWSTR name, REGSAM access) {
  HKEY key = nullptr;
  // On failure the held key is left untouched.
  if (const LONG error = RegOpenKeyExW(parent, name, 0, access, &key); error != ERROR_SUCCESS) return error;
  return Replace(key, access);
}

LONG CRegKeyImpl::Replace(HKEY key, REGSAM access) {
  const LONG closed = Close();
  m_key = key;
  // Keeps only the view bits: KEY_READ | KEY_WOW64_64KEY leaves KEY_WOW64_64KEY, which the delete
  // methods later pass on.
  m_view = access & KEY_WOW64_RES;
  // A new key never inherits delete-on-close.
  m_deleteOnClose = false;
  return closed;
}

LONG CRegKeyImpl::Close() {
  // When no key is held, the result is success and the view is cleared.
  if (m_key == nullptr) {
    m_view = 0;
    return ERROR_SUCCESS;
  }
  if (m_deleteOnClose) {
    // The result of SHDeleteKeyW is not returned; only RegCloseKey's result is.
    SHDeleteKeyW(m_key, u"");
    m_deleteOnClose = false;
  }
  const LONG result = RegCloseKey(m_key);
  m_key = nullptr;
  m_view = 0;
  return result;
}

LONG CRegKeyImpl::Flush() {
  if (m_key == nullptr) return ERROR_INVALID_PARAMETER;
  return RegFlushKey(m_key);
}

HKEY CRegKeyImpl::Detach() {
  HKEY key = m_key;
  m_key = nullptr;
  m_view = 0;
  m_deleteOnClose = false;
  return key;
}

void CRegKeyImpl::Attach(HKEY key) {
  m_key = key;
  // The view of a handle from outside is not known, so DeleteSubKey then uses the default view.
  m_view = 0;
  m_deleteOnClose = false;
}

LONG CRegKeyImpl::EnumKey(DWORD index, LPWSTR name, LPDWORD nameLength, FILETIME* lastWrite) {
  if (m_key == nullptr) return ERROR_INVALID_PARAMETER;
  FILETIME written{};
  // A local FILETIME receives the write time when the caller passes none.
  return RegEnumKeyExW(m_key, index, name, nameLength, nullptr, nullptr, nullptr,
                       lastWrite != nullptr ? lastWrite : &written);
}

LONG CRegKeyImpl::NotifyChangeKeyValue(BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous) {
  if (m_key == nullptr) return ERROR_INVALID_PARAMETER;
  return RegNotifyChangeKeyValue(m_key, watchSubtree, filter, event, asynchronous);
}

LONG CRegKeyImpl::DeleteSubKey(LPCWSTR name) {
  if (m_key == nullptr || name == nullptr) return ERROR_INVALID_PARAMETER;
  const DeleteKeyExFn deleteKeyEx = DeleteKeyEx();
  // Without RegDeleteKeyExW, the recorded view is not applied.
  return deleteKeyEx != nullptr ? deleteKeyEx(m_key, name, m_view, 0) : RegDeleteKeyW(m_key, name);
}

LONG CRegKeyImpl::RecurseDeleteKey(LPCWSTR name) {
  if (m_key == nullptr) return ERROR_INVALID_PARAMETER;
  {
    CRegKeyImpl tree;
    // The tree is opened in this key's view, with the access needed to enumerate and delete its
    // children; Replace then records that view for the recursion.
    if (const LONG error = tree.Open(m_key, name, m_view | kTreeDeletionAccess); error != ERROR_SUCCESS) return error;
    WCHAR child[kKeyNameCapacity];
    for (;;) {
      DWORD length = kKeyNameCapacity;
      // Always index 0, because each deleted child shifts the rest down. The loop ends when
      // enumeration fails, normally when no children are left.
      if (tree.EnumKey(0, child, &length) != ERROR_SUCCESS) break;
      if (const LONG error = tree.RecurseDeleteKey(child); error != ERROR_SUCCESS) return error;
    }
  }
  // The inner block has already closed `tree`, so no handle to the key stays open when it is
  // deleted.
  return DeleteSubKey(name);
}

LONG CRegKeyImpl::DeleteValue(LPCWSTR name) {
  if (m_key == nullptr || name == nullptr) return ERROR_INVALID_PARAMETER;
  return RegDeleteValueW(m_key, name);
}

void CRegKeyImpl::SetDeleteOnClose(bool deleteOnClose) { m_deleteOnClose = deleteOnClose; }

bool CRegKeyImpl::GetDeleteOnClose() const { return m_deleteOnClose; }

}  // namespace Fennrock::internal
