// The registry key wrapper's implementation: one key held, typed values over a raw read
// and write that a derived implementation may replace, sub-key deletion and key security.
// Every operation returns a Win32 code (0 success) and throws nothing.
#pragma once

#include <windows.h>

#include <string>

namespace Fennrock::internal {

// Characters of a buffer that holds any sub-key name the registry enumerates (the
// terminator included).
inline constexpr DWORD kKeyNameCapacity = 256;

class CSecurityApi;

class CRegKeyImpl {
 public:
  CRegKeyImpl() = default;
  // Closes the key (delete-on-close applies).
  virtual ~CRegKeyImpl();
  CRegKeyImpl(const CRegKeyImpl&) = delete;
  CRegKeyImpl& operator=(const CRegKeyImpl&) = delete;

  // The raw read and write under every typed accessor. QueryValue passes the held handle
  // on unchecked; SetValue refuses null data or a size of 0 (87).
  virtual LONG QueryValue(LPCWSTR name, DWORD* type, void* data, ULONG* bytes);
  virtual LONG SetValue(LPCWSTR name, DWORD type, const void* data, ULONG bytes);

  virtual LONG SetGUIDValue(LPCWSTR name, REFGUID guid);
  virtual LONG SetBinaryValue(LPCWSTR name, const void* data, ULONG bytes);
  virtual LONG SetDWORDValue(LPCWSTR name, DWORD value);
  virtual LONG SetQWORDValue(LPCWSTR name, ULONGLONG value);
  // 13 for a null text; REG_SZ or REG_EXPAND_SZ with its terminator.
  virtual LONG SetStringValue(LPCWSTR name, LPCWSTR value, DWORD type = REG_SZ);
  // `value`: strings each with its terminator, closed by an empty one; 13 when null.
  virtual LONG SetMultiStringValue(LPCWSTR name, LPCWSTR value);
  // A braced GUID text; 13 (GUID zeroed) for any other text.
  virtual LONG QueryGUIDValue(LPCWSTR name, GUID& guid);
  virtual LONG QueryBinaryValue(LPCWSTR name, void* data, ULONG* bytes);
  virtual LONG QueryDWORDValue(LPCWSTR name, DWORD& value);
  virtual LONG QueryQWORDValue(LPCWSTR name, ULONGLONG& value);
  virtual LONG QueryStringValueToString(LPCWSTR name, std::u16string& value);
  // `chars`: the capacity in, the characters stored (terminator included) out, 0 on every
  // failure; with no buffer only the count. REG_SZ or REG_EXPAND_SZ, else 13; a text of an
  // odd size or without its terminator is 13.
  virtual LONG QueryStringValue(LPCWSTR name, LPWSTR value, ULONG* chars);
  // As QueryStringValue for REG_MULTI_SZ, closed by two terminators; a buffer of fewer
  // than 2 characters is 122 at once.
  virtual LONG QueryMultiStringValue(LPCWSTR name, LPWSTR value, ULONG* chars);
  virtual LONG GetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor, LPDWORD bytes);
  virtual LONG SetKeySecurity(SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);

  // Both replace the held key only on success (closing it first, delete-on-close
  // applying) and then return the result of that close. The disposition is written
  // whenever asked for, also on failure.
  virtual LONG Create(HKEY parent, LPCWSTR name, LPWSTR className = nullptr, DWORD options = REG_OPTION_NON_VOLATILE,
                      REGSAM access = KEY_READ | KEY_WRITE, LPSECURITY_ATTRIBUTES security = nullptr,
                      LPDWORD disposition = nullptr);
  virtual LONG Open(HKEY parent, LPCWSTR name, REGSAM access = KEY_READ | KEY_WRITE);
  // With delete-on-close, deletes the key with everything below it first.
  virtual LONG Close();
  virtual LONG Flush();
  // Forgets the key without closing it.
  virtual HKEY Detach();
  // Holds `key`; a key held before is neither closed nor released.
  virtual void Attach(HKEY key);
  virtual LONG EnumKey(DWORD index, LPWSTR name, LPDWORD nameLength, FILETIME* lastWrite = nullptr);
  virtual LONG NotifyChangeKeyValue(BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous = TRUE);
  // In the view the key was opened in, where the system offers RegDeleteKeyExW.
  virtual LONG DeleteSubKey(LPCWSTR name);
  // Deletes the sub-key with everything below it; the first failure below is returned.
  virtual LONG RecurseDeleteKey(LPCWSTR name);
  virtual LONG DeleteValue(LPCWSTR name);
  // Gives Everyone full control of the key (and, with `recurse`, of every key below it
  // that can be opened); 0 and nothing done on systems outside the NT family, 2 when
  // the security functions are not there.
  virtual LONG GrantKeyAccess(bool recurse);
  virtual void SetDeleteOnClose(bool deleteOnClose);
  virtual bool GetDeleteOnClose() const;

  HKEY GetHandle() const { return m_key; }

 private:
  // Takes a newly opened key in place of the held one.
  LONG Replace(HKEY key, REGSAM access);
  // Sets the descriptor on the held key and, with `recurse`, on every key below it.
  LONG ApplyKeySecurity(CSecurityApi& api, PSECURITY_DESCRIPTOR descriptor, bool recurse);

  HKEY m_key = nullptr;
  REGSAM m_view = 0;  // KEY_WOW64_32KEY or KEY_WOW64_64KEY as opened
  bool m_deleteOnClose = false;
};

}  // namespace Fennrock::internal
