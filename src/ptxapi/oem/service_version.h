// Whether the installed firewall service is as new as the OEM facade: the fixed file
// versions of the facade's own file and of "PTXSvc.dll" in the installation folder,
// compared by major, minor, build, then revision.
#pragma once

#include <windows.h>

enum class ServiceVersionCheck {
  kCurrent,     // the service's version is at least the module's
  kOlder,       // the service is older: it must not be told of OEM changes
  kUnreadable,  // a version or the installation folder could not be read
};

// Each step is logged (source "HvPersonalFirewallEx", function "CheckServiceVersion").
ServiceVersionCheck CheckServiceVersion(HMODULE module);
