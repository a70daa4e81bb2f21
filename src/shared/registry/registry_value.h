// Reading and writing single registry values: wide names and wide strings outside, the
// registry's ANSI calls inside, so that string values rest in the registry in the
// thread's ANSI code page. On request a value is stored enciphered (a registry value
// blob, shared/registry/registry_value_blob.h), in the 32-bit or 64-bit view, and a created key is
// opened to everyone.
#pragma once

#include <windows.h>
#include <win32/registry/unique_key.h>
#include <winreg.h>

// Flags of ReadRegistryValue and WriteRegistryValue.
// The value is stored as a binary registry value blob whose header carries its type.
inline constexpr DWORD kRegValueEnciphered = 0x01;
// Writing: a newly created key gives Everyone full control.
inline constexpr DWORD kRegValueSecureNewKey = 0x02;
// Writing: the key gives Everyone full control, and so does every sub-key of a key that
// already existed.
inline constexpr DWORD kRegValueSecureKey = 0x04;
// The 32-bit registry view.
inline constexpr DWORD kRegValue32BitView = 0x08;
// The 64-bit registry view (ignored with the 32-bit one).
inline constexpr DWORD kRegValue64BitView = 0x10;

// Reads one value of `subKey` below `root`. `type` receives the value's type (for an
// enciphered value the type in its header); `size` gives the capacity of `data` in
// bytes and receives the size written or, with 234, the size needed. REG_SZ and
// REG_MULTI_SZ values are delivered as wide text. Win32 error codes.
DWORD ReadRegistryValue(HKEY root, LPCWSTR subKey, LPCWSTR valueName, LPDWORD type, LPVOID data, LPDWORD size,
                        DWORD flags);

// Writes one value, creating `subKey` below `root` when needed. REG_SZ and REG_MULTI_SZ
// data are wide text of `size` bytes, stored converted. Win32 error codes.
DWORD WriteRegistryValue(HKEY root, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data, DWORD size,
                         DWORD flags);

// One open key of the helper. Names are ANSI; with `convert` REG_SZ and REG_MULTI_SZ
// values are wide text outside and ANSI in the registry.
class CRegHelperKey {
 public:
  CRegHelperKey() = default;
  ~CRegHelperKey();
  CRegHelperKey(const CRegHelperKey&) = delete;
  CRegHelperKey& operator=(const CRegHelperKey&) = delete;

  // Open and Create give the key's state: 0, or the error that every value operation
  // then returns. The view comes from the flags.
  DWORD Open(HKEY root, LPCSTR subKey, DWORD flags, REGSAM access);
  DWORD Create(HKEY root, LPCSTR subKey, LPDWORD disposition, DWORD flags, REGSAM access);
  DWORD QueryValue(LPCSTR valueName, LPDWORD type, LPVOID data, LPDWORD size, DWORD flags, bool convert);
  DWORD SetValue(LPCSTR valueName, DWORD type, LPCVOID data, DWORD size, DWORD flags, bool convert);
  // Gives Everyone full control of the key and, when `recursive`, of every key below it.
  DWORD ApplyKeySecurity(bool recursive);
  void Close();

 private:
  DWORD QueryPlain(LPCSTR valueName, LPDWORD type, LPVOID data, LPDWORD size, bool convert);
  DWORD QueryEnciphered(LPCSTR valueName, LPDWORD type, LPVOID data, LPDWORD size, bool convert);

  plat::UniqueKey key_;
  DWORD state_ = ERROR_INVALID_HANDLE;
};
