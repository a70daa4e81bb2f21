// The registry entries and handles that installing and removing the service share.
#pragma once

#include <win32/services/service_handle.h>
#include <windows.h>

// The source file name the installation's log lines carry.
inline constexpr WCHAR kPtxInstallLogFile[] = u"PTXSvc";

using plat::ServiceHandle;

// HKLM "SOFTWARE\Halvex\Platform\HvSvcHost\HvCoreSvc" "HvPTXSvc" (64-bit view) = `text`:
// the subsystem class that the host runs the service with, or empty text for none. A
// Win32 code.
DWORD SetHostRegistration(LPCWSTR text);

// The Safe Mode with Networking entry of the service: HKLM
// "SYSTEM\CurrentControlSet\Control\SafeBoot\Network\HvPTXSvc" with the default value
// "Service". Win32 codes.
DWORD WriteSafeBootEntry();
DWORD DeleteSafeBootEntry();
