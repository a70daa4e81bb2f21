// CPTXUtil: helpers of the product's processes. Reaching the firewall service "HvPTXSvc"
// from any process: whether it runs (in the service control manager or in the module
// service host), its COM object's interfaces, the settings XML through it. Beside them:
// the file digest, the app-container test, the address functions and the expansion of a
// leading folder token in a path.
//
// The service functions log nothing; CO_E_SERVER_EXEC_FAILURE stands for "the service
// is not running". Those that take no COM scope from the caller join the multithreaded
// apartment for the call.
#pragma once

#include "idl/ptx_service.h"
#include "shared/net/address_record.h"

#include <windows.h>

#include <string>

// The state of the service "HvPTXSvc" as a service-control-manager state number
// (SERVICE_STOPPED 1 to SERVICE_PAUSED 7); 0 when it cannot be read. With the module
// service host enabled its service manager is asked (what its query answers is not
// looked at: the state as it left it, 0 when it set none), else the service control
// manager.
DWORD GetFirewallServiceState();

class CPTXUtil {
 public:
  // True when the service's state is start pending (2) or running (4). With the
  // module service host enabled (its "Enable" value not 0), the host's service manager
  // is asked and the service control manager never.
  static bool IsFirewallServiceRunning();
  // True unless the service's state can be had and is not running (4): a service manager
  // (or, with the module service host enabled, the host's) that cannot be had, a service
  // that cannot be opened or a status that cannot be read count as running.
  static bool IsFirewallServiceRunningOrUnknown();

  // The service object's interface. Unless `force` is set, CO_E_SERVER_EXEC_FAILURE
  // without creating anything while the service is not running; else the result of
  // creating the object or of asking it for the interface. COM must be initialised.
  static HRESULT GetPTXService(IPTXService** service, BOOL force);
  static HRESULT GetPTXService2(IPTXService2** service, BOOL force);
  static HRESULT GetPTXService4(IPTXService4** service, BOOL force);
  static HRESULT GetPTXService7(IPTXService7** service, BOOL force);

  // The settings XML of a type (0: the runtime settings) through IPTXService2; for type 0
  // through IPTXService when the service object lacks IPTXService2.
  static HRESULT ReadSettingsFromService(LONG type, BSTR* xml);
  // Saves through IPTXService2 and returns its result. When IPTXService2 cannot be had,
  // type 0 is also handed to IPTXService, but the result stays that failure, so that
  // the caller's own fallback of writing the file runs as well.
  static HRESULT SaveSettingsToService(LONG type, BSTR xml, LONG flags);
  // Asks the service object for a program's information, creating it even when the
  // service is not seen running.
  static HRESULT GetApplicationInfoFromService(LPCWSTR path, BOOL withIcon, VARIANT* info);
  static HRESULT EmptyQXCache();
  static HRESULT GetServiceTestInterface(IPTXServiceUT** harness);

  // As GetFileMd5 (shared/crypto/file_digest.h): a file of any size gets its real digest.
  static bool GetFileMd5(LPCWSTR path, BYTE* buffer, DWORD bufferSize);

  // Whether the process runs in an app container: always false before Windows 8 (6.2).
  // Every failure to ask gives false and is logged as a failed check.
  static bool IsAppContainerProcess(DWORD processId);

  // As FormatIpAddress and ResolveHostAddress (shared/net/net_address.h), with a start-up of
  // Windows Sockets of their own. FormatSockAddr formats a record by the low 16 bits of
  // its family.
  static std::u16string FormatIpAddress(const BYTE* address, USHORT family);
  static std::u16string FormatSockAddr(const AddressRecord& record);
  static bool ResolveHostAddress(LPCWSTR text, bool allowNames, AddressRecord* record);

  // Replaces a leading folder token ("%PROGRAMDATA%", "%COMMONPROGRAMFILES%",
  // "%COMMONPROGRAMFILES(x86)%", "%PROGRAMFILES%", "%PROGRAMFILES(x86)%", "%WINDIR%",
  // matched in any letter case) by its folder. False, with the path unchanged, when no
  // token leads or its folder cannot be had (which is logged).
  static bool ExpandEnvironmentPath(std::u16string& path);
};
