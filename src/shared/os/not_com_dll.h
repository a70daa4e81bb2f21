// Binding the maker's components that are plain libraries: each hands out an interface
// through its export "NotComDllGetInterface" (narrow object name, address of the
// interface pointer; 0 or an error code).
#pragma once

#include <windows.h>

// The maker's shared install folder (HKLM "Software\Halvex\Karvell", 32-bit view,
// "szInstallDir64", or "szInstallDir32" with `use32BitFolder`), then "\" and `dllName`
// when one is given, each part cut to the room left in `capacity` characters. False,
// and the buffer untouched, when the value cannot be read.
bool NotComDllBuildPath(bool use32BitFolder, LPCWSTR dllName, LPWSTR buffer, DWORD capacity);

// Loads `dllName` (a relative name from the install folder, else the current folder,
// else the folder of `fallbackModule`, null meaning the program; any other name as it
// is), asks its export for `objectName` into `object`, and frees its own load again: the
// interface must hold its library itself. 0, the export's result, or a Win32 error: 87
// for a name of 260 characters or more and 2 when no file is found (`object` untouched
// then), the load's error, or that of the export's lookup.
DWORD NotComDllGetInterface(LPCWSTR dllName, LPCSTR objectName, void** object, HMODULE fallbackModule);
