// Control of the operating system's own firewall on Windows XP and Vista (versions 501
// to 600): switched off while the product's firewall protects the machine and back on
// when it does not, with the record of what was done in HKLM "SOFTWARE\Halvex\PTX"
// ("SP2FW", "SP2FWOSVER"); and the "Reenable" flag that ends a temporary switch-off of
// the product's firewall after a restart of the service.
#pragma once

#include <objbase.h>
#include <windows.h>

// Writes "Reenable" = `minutes` (enciphered, REG_BINARY of 4 bytes) when `set`, else
// deletes it. Failures are logged only.
void SetReenableRegistryFlag(bool set, LONG minutes);

// Consumes a pending re-enable: true when "Reenable" held a positive number of minutes
// (any number with `force`) and was deleted.
bool CheckReenableRegistryFlag(bool force);

// Brings the operating system's firewall into the wanted state (off when
// `disableWindowsFirewall`) and records it; false only when a needed switch failed. On
// other Windows versions it does nothing and returns true.
bool CheckWindowsFirewall(bool disableWindowsFirewall);

// Switches the operating system's firewall on (1) or off (0); true on success.
bool EnableWindowsFirewall(BOOL enable);

// Whether the operating system's firewall is on in its current profile; true when the
// firewall cannot be asked.
bool IsWindowsFirewallEnabled();

// Creates a COM object elevated ("Elevation:Administrator!new:{clsid}"), owned by `owner`.
HRESULT CreateElevatedInstance(HWND owner, REFCLSID clsid, REFIID riid, void** object);
