// Installing and removing the firewall service "HvPTXSvc" in one of its two hosts: the
// maker's service host HvSvcHost (a service of the control manager whose command line
// starts "HvSvHost.exe /HvCoreSvc", and the host's registration value naming the service's
// subsystem class) or the module service host (Wexa), through its service manager.
// Every step logs what it does and the steps after a failure still run.
#pragma once

#include <windows.h>

// Names the installation writes.
inline constexpr WCHAR kPtxServiceName[] = u"HvPTXSvc";
inline constexpr WCHAR kPtxSubsystemClass[] = u"{4E112792-FF8F-4F97-818B-2D7B9492F897}";
inline constexpr WCHAR kPtxServiceClass[] = u"{DB4FBF4C-8F23-4FD5-97CB-84020AE74965}";

// The optional out-record of an uninstallation: whether the service was running.
struct PTX_SERVICE_RUN_STATE {
  DWORD dwWasRunning;
};

// The installation operations of the firewall's service module.
class CPTXServiceInstaller {
 public:
  // The HvSvcHost program: HKLM "SOFTWARE\Halvex\Platform\HvSvcHost" "InstallDir" (quotes
  // removed), else the common program-files folder + "\Halvex\Platform\HvSvcHost"; then
  // "HvSvHost.exe", after a backslash when the folder has none at its end. True when the
  // file exists; the path is filled in either way.
  static BOOL GetHvHostSvcPath(WCHAR (&path)[MAX_PATH]);

  // Creates the control manager's service or brings it up to date (type, start type,
  // error control, command line, dependencies by Windows version, display name; then
  // description, failure actions, no delayed start), tries up to 10 times 200 ms apart,
  // and registers the service with the host and for Safe Mode with Networking. S_OK, or
  // the failure when no service could be created or updated or the host's registration
  // value could not be written (the host would never find the service); description,
  // failure actions, delayed start and Safe Mode stay failures of the log only.
  static HRESULT InstallService();

  // Removes the control manager's service: disables it, stops it (waiting up to 30 s for
  // it to stop) and deletes it, with its Safe Mode entry and the host's registration
  // value. With no record (a full uninstallation) "PTXSTATE" = 9 is written before the
  // stop request, and afterwards the product's key goes, the operating system's
  // firewall is given back the state recorded at installation (Windows XP and Vista) and
  // the behaviour-blocking exception is removed. The record says whether the service was
  // running. The result of emptying the registration value.
  static HRESULT UninstallService(PTX_SERVICE_RUN_STATE* wasRunning);
};

// Creates the service in the module service host (from its 80-byte record) and, when
// `start` is not 0, records "FreshInstallComplete" and starts it (5 s). The last call's
// Wexa code, or the failure to reach the host's service manager.
LONG CreatePTXWexaService(BOOL start);

// Deletes the service from the module service host (5 s); its Wexa code.
LONG DeletePTXWexaService();
