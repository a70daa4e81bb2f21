// The classes of the stand-in Windows Firewall as Windows registers them.
#pragma once

#include <windows.h>

#include <string_view>

namespace plat::netfw {

// Writes into HKCR "HNetCfg.FwPolicy2" (elevation enabled, run in a surrogate when created
// as a local server), "HNetCfg.FwMgr", "HNetCfg.FwProduct" and "HNetCfg.FwProducts", all
// in-process servers of `server` (kept as REG_EXPAND_SZ), with their ProgIDs. A Win32 code; writing them again changes nothing.
DWORD RegisterFirewallClasses(std::u16string_view server = u"%SystemRoot%\\System32\\FirewallAPI.dll");

}  // namespace plat::netfw
