// The service manager of the maker's module service host (Wexa), as its library
// "WEXAAPI.DLL" hands it out through the export "HvDllGetClassObject". Not a COM
// interface: entries stand in the object's table order, and results are Wexa codes
// (0 success).
#pragma once

#include <windows.h>

struct IServiceManager {
  virtual LONG Reserved() = 0;  // the table's first entry: not used
  virtual LONG Release() = 0;
  // The service's state as a service-control-manager state number (1 stopped to 7 paused).
  virtual LONG QueryServiceState(LPCWSTR serviceName, DWORD* state) = 0;
  virtual LONG StartService(LPCWSTR serviceName, DWORD timeoutMilliseconds) = 0;
  virtual LONG StopService(LPCWSTR serviceName, DWORD timeoutMilliseconds) = 0;
  virtual LONG DeleteService(LPCWSTR serviceName, DWORD timeoutMilliseconds) = 0;
  // `record`: the host's 80-byte service record.
  virtual LONG CreateService(const BYTE* record) = 0;

 protected:
  ~IServiceManager() = default;  // the object ends through Release
};

// The library's export: hands out the object named `name` ("IServiceManager"); a
// Win32 code.
using HvDllGetClassObjectFn = DWORD (*)(LPCWSTR name, void** object);
