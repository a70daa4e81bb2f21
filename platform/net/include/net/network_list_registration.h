// The classes of the network services as Windows registers them, which the machine's
// setup writes (the stand-in installer, and tests).
#pragma once

#include <win32/base/types.h>

#include <string_view>

namespace plat::net {

// Writes HKCR "CLSID\{DCB00C01-570F-4A9B-8D69-199FDBA5723B}", an in-process server of
// `server` (kept as REG_EXPAND_SZ, threading model "Both"). A Win32 code; writing it
// again changes nothing.
DWORD RegisterNetworkListManager(std::u16string_view server = u"%SystemRoot%\\System32\\netprofm.dll");

// Writes HKCR "CLSID\{BA126AD1-2166-11D1-B1D0-00805FC1270E}", the network connections
// folder's manager, served by the network connections service (its AppID's LocalService
// "Netman"); the service's code is the library `server`, which the platform loads in the
// caller's process. A Win32 code; writing it again changes nothing.
DWORD RegisterConnectionManager(std::u16string_view server = u"%SystemRoot%\\System32\\netshell.dll");

}  // namespace plat::net
