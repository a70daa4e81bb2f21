// The maker's module service host (Wexa): its registry key HKLM
// "SOFTWARE\Halvex\WEXAHOST" (64-bit view) and its library's service manager.
#pragma once

#include <wexa/wexa.h>
#include <windows.h>

// A loaded Wexa API library and the service manager taken from it, both owned.
class CServiceManagerDll {
 public:
  CServiceManagerDll() = default;
  ~CServiceManagerDll() { Release(); }
  CServiceManagerDll(const CServiceManagerDll&) = delete;
  CServiceManagerDll& operator=(const CServiceManagerDll&) = delete;

  // Releases the service manager, then frees the library.
  void Release();

  IServiceManager* Manager() const { return m_manager; }
  HMODULE Module() const { return m_module; }

 private:
  friend DWORD LoadServiceManagerDll(LPCWSTR path, CServiceManagerDll& target);

  HMODULE m_module = nullptr;
  IServiceManager* m_manager = nullptr;
};

// One value of the host's key, read with query access: 0; the failure to open the key or
// to query the value; 13 (invalid data) when its type is not `expectedType` (the buffer
// then holds what was read).
DWORD ReadWexaHostValue(LPCWSTR name, DWORD expectedType, void* buffer, DWORD* bytes);

// Whether the module service host is in use: its "Enable" value is not 0. A missing value
// counts as 0; a 4-byte value of another type is used as it was read.
bool IsWexaHostEnabled();

// The service manager of the library "WEXAAPI.DLL" in the host's "szInstallDir64":
// the registry's code, 206 when the library's path would not fit in 260 characters,
// else LoadServiceManagerDll's result.
DWORD LoadWexaApi(CServiceManagerDll& target);

// The service manager of the library at `path`: taken with a new reference when the
// library is loaded already, else loaded (system folder only, then with the library's
// own folder, then with the application's). 0 with the target holding library and
// manager; else the load's or the export lookup's last error, or the export's result,
// with the target as it was.
DWORD LoadServiceManagerDll(LPCWSTR path, CServiceManagerDll& target);
