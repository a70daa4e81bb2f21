// The registry entries and handles that installing and removing the service share.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

// The source file name the installation's log lines carry.
inline constexpr WCHAR kPtxInstallLogFile[] = u"PTXSvc";

struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
// A control-manager handle closed at the end of its scope.
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

// HKLM "SOFTWARE\Halvex\Platform\HvSvcHost\HvCoreSvc" "HvPTXSvc" (64-bit view) = `text`:
// the subsystem class that the host runs the service with, or empty text for none. A
// Win32 code.
DWORD SetHostRegistration(LPCWSTR text);

// The Safe Mode with Networking entry of the service: HKLM
// "SYSTEM\CurrentControlSet\Control\SafeBoot\Network\HvPTXSvc" with the default value
// "Service". Win32 codes.
DWORD WriteSafeBootEntry();
DWORD DeleteSafeBootEntry();
