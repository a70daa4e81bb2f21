// The Network List Manager's class as Windows registers it, which the machine's setup
// writes (the stand-in installer, and tests).
#pragma once

#include <win32/base/types.h>

#include <string_view>

namespace plat::net {

// Writes HKCR "CLSID\{DCB00C01-570F-4A9B-8D69-199FDBA5723B}", an in-process server of
// `server` (kept as REG_EXPAND_SZ, threading model "Both"). A Win32 code; writing it
// again changes nothing.
DWORD RegisterNetworkListManager(std::u16string_view server = u"%SystemRoot%\\System32\\netprofm.dll");

}  // namespace plat::net
