// The core library's registry key: a facade whose every operation goes to a shared
// implementation, so that another implementation (scrambled values, say) can stand
// behind the same typed accessors.
#pragma once

#include "shared/registry/reg_key_impl.h"

#include <memory>

namespace Fennrock {

class CRegKey {
 public:
  // Holds a new plain implementation.
  CRegKey();
  // Shares `implementation`; a plain one is made when it is empty.
  explicit CRegKey(std::shared_ptr<internal::CRegKeyImpl> implementation);
  // Closes the key, for every facade sharing the implementation, then drops this share.
  virtual ~CRegKey();
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;

  virtual LONG QueryValue(LPCWSTR name, DWORD* type, void* data, ULONG* bytes);
  virtual LONG SetValue(LPCWSTR name, DWORD type, const void* data, ULONG bytes);
  virtual LONG SetGUIDValue(LPCWSTR name, REFGUID guid);
  virtual LONG SetBinaryValue(LPCWSTR name, const void* data, ULONG bytes);
  virtual LONG SetDWORDValue(LPCWSTR name, DWORD value);
  virtual LONG SetQWORDValue(LPCWSTR name, ULONGLONG value);
  virtual LONG SetStringValue(LPCWSTR name, LPCWSTR value, DWORD type = REG_SZ);
  virtual LONG SetMultiStringValue(LPCWSTR name, LPCWSTR value);
  virtual LONG QueryGUIDValue(LPCWSTR name, GUID& guid);
  virtual LONG QueryBinaryValue(LPCWSTR name, void* data, ULONG* bytes);
  virtual LONG QueryDWORDValue(LPCWSTR name, DWORD& value);
  virtual LONG QueryQWORDValue(LPCWSTR name, ULONGLONG& value);
  virtual LONG QueryStringValueToString(LPCWSTR name, std::u16string& value);
  virtual LONG QueryStringValue(LPCWSTR name, LPWSTR value, ULONG* chars);
  virtual LONG QueryMultiStringValue(LPCWSTR name, LPWSTR value, ULONG* chars);
  virtual LONG GetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor, LPDWORD bytes);
  virtual LONG SetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);
  virtual LONG Create(HKEY parent, LPCWSTR name, LPWSTR className = nullptr, DWORD options = REG_OPTION_NON_VOLATILE,
                      REGSAM access = KEY_READ | KEY_WRITE, LPSECURITY_ATTRIBUTES security = nullptr,
                      LPDWORD disposition = nullptr);
  virtual LONG Open(HKEY parent, LPCWSTR name, REGSAM access = KEY_READ | KEY_WRITE);
  virtual LONG Flush();
  virtual LONG EnumKey(DWORD index, LPWSTR name, LPDWORD nameLength, FILETIME* lastWrite = nullptr);
  virtual LONG NotifyChangeKeyValue(BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous = TRUE);
  virtual LONG DeleteSubKey(LPCWSTR name);
  virtual LONG RecurseDeleteKey(LPCWSTR name);
  virtual LONG DeleteValue(LPCWSTR name);
  virtual LONG GrantKeyAccess(bool recurse);

  LONG Close();
  // Holds `key` without closing what was held; moving a key between facades is
  // Attach(other.Detach()).
  void Attach(HKEY key);
  HKEY Detach();
  // The held key (null when none); ownership stays.
  HKEY GetHandle() const;

 protected:
  void SetImpl(std::shared_ptr<internal::CRegKeyImpl> implementation);

 private:
  std::shared_ptr<internal::CRegKeyImpl> m_impl;
};

}  // namespace Fennrock
