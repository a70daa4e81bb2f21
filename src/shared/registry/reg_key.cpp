/*
 * Forwards every operation of the key facade to one implementation held through a shared pointer.
 * The facade keeps no state of its own: the handle and any override of reading or writing belong
 * to the implementation. After construction the pointer is never empty, and every forwarding call
 * relies on that.
 */
#include "shared/registry/reg_key.h"

namespace Fennrock {

CRegKey::CRegKey() : m_impl(std::make_shared<internal::CRegKeyImpl>()) {}

// `m_impl` starts empty and SetImpl fills it, putting a plain implementation in place of a null
// argument.
CRegKey::CRegKey(std::shared_ptr<internal::CRegKeyImpl> implementation) { SetImpl(std::move(implementation)); }

// Closing through the shared implementation closes the key for every facade that shares it, not
// only for this one.
CRegKey::~CRegKey() { m_impl->Close(); }

void CRegKey::SetImpl(std::shared_ptr<internal::CRegKeyImpl> implementation) {
  m_impl = implementation ? std::move(implementation) : std::make_shared<internal::CRegKeyImpl>();
}

LONG CRegKey::QueryValue(LPCWSTR name, DWORD* type, void* data, ULONG* bytes) {
  return m_impl->QueryValue(name, type, data, bytes);
}
LONG CRegKey::SetValue(LPCWSTR name, DWORD type, const void* data, ULONG bytes) {
  return m_impl->SetValue(name, type, data, bytes);
}
// Each typed setter and getter goes to the implementation's typed call of the same name.
LONG CRegKey::SetGUIDValue(LPCWSTR name, REFGUID guid) { return m_impl->SetGUIDValue(name, guid); }
LONG CRegKey::SetBinaryValue(LPCWSTR name, const void* data, ULONG bytes) {
  return m_impl->SetBinaryValue(name, data, bytes);
}
LONG CRegKey::SetDWORDValue(LPCWSTR name, DWORD value) { return m_impl->SetDWORDValue(name, value); }
LONG CRegKey::SetQWORDValue(LPCWSTR name, ULONGLONG value) { return m_impl->SetQWORDValue(name, value); }
LONG CRegKey::SetStringValue(LPCWSTR name, LPCWSTR value, DWORD type) {
  return m_impl->SetStringValue(name, value, type);
}
LONG CRegKey::SetMultiStringValue(LPCWSTR name, LPCWSTR value) { return m_impl->SetMultiStringValue(name, value); }
LONG CRegKey::QueryGUIDValue(LPCWSTR name, GUID& guid) { return m_impl->QueryGUIDValue(name, guid); }
LONG CRegKey::QueryBinaryValue(LPCWSTR name, void* data, ULONG* bytes) {
  return m_impl->QueryBinaryValue(name, data, bytes);
}
LONG CRegKey::QueryDWORDValue(LPCWSTR name, DWORD& value) { return m_impl->QueryDWORDValue(name, value); }
LONG CRegKey::QueryQWORDValue(LPCWSTR name, ULONGLONG& value) { return m_impl->QueryQWORDValue(name, value); }
LONG CRegKey::QueryStringValueToString(LPCWSTR name, std::u16string& value) {
  return m_impl->QueryStringValueToString(name, value);
}
LONG CRegKey::QueryStringValue(LPCWSTR name, LPWSTR value, ULONG* chars) {
  return m_impl->QueryStringValue(name, value, chars);
}
LONG CRegKey::QueryMultiStringValue(LPCWSTR name, LPWSTR value, ULONG* chars) {
  return m_impl->QueryMultiStringValue(name, value, chars);
}
LONG CRegKey::GetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor, LPDWORD bytes) {
  return m_impl->GetKeySecurity(information, descriptor, bytes);
}
LONG CRegKey::SetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
  return m_impl->SetKeySecurity(information, descriptor);
}
// The defaults from the header apply here: a non-volatile key opened for reading and writing.
LONG CRegKey::Create(HKEY parent, LPCWSTR name, LPWSTR className, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES security, LPDWORD disposition) {
  return m_impl->Create(parent, name, className, options, access, security, disposition);
}
LONG CRegKey::Open(HKEY parent, LPCWSTR name, REGSAM access) { return m_impl->Open(parent, name, access); }
LONG CRegKey::Flush() { return m_impl->Flush(); }
LONG CRegKey::EnumKey(DWORD index, LPWSTR name, LPDWORD nameLength, FILETIME* lastWrite) {
  return m_impl->EnumKey(index, name, nameLength, lastWrite);
}
LONG CRegKey::NotifyChangeKeyValue(BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous) {
  return m_impl->NotifyChangeKeyValue(watchSubtree, filter, event, asynchronous);
}
LONG CRegKey::DeleteSubKey(LPCWSTR name) { return m_impl->DeleteSubKey(name); }
LONG CRegKey::RecurseDeleteKey(LPCWSTR name) { return m_impl->RecurseDeleteKey(name); }
LONG CRegKey::DeleteValue(LPCWSTR name) { return m_impl->DeleteValue(name); }
// Gives Everyone full control of the held key and, with `recurse`, of every key below it that can
// be opened.
LONG CRegKey::GrantKeyAccess(bool recurse) { return m_impl->GrantKeyAccess(recurse); }

LONG CRegKey::Close() { return m_impl->Close(); }
void CRegKey::Attach(HKEY key) { m_impl->Attach(key); }
// Gives the key up without closing it, so the caller then owns the handle.
HKEY CRegKey::Detach() { return m_impl->Detach(); }
HKEY CRegKey::GetHandle() const { return m_impl->GetHandle(); }

}  // namespace Fennrock
