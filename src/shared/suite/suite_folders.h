// Where the suite keeps its parts: the platform's common folder, the suite's install
// folder, and the module of a registered COM class.
#pragma once

#include <windows.h>

// The platform's common folder: HKLM "SOFTWARE\Halvex\Platform" "CommonFiles Dir", else
// the shell's Common Files folder followed by "\Halvex\Platform". With
// `trailingBackslash` the path ends in one, else it ends in none; it is written without
// a leading double quote and in its short form. 0, ERROR_INVALID_PARAMETER for a null or
// empty buffer, ERROR_NO_DATA (232, the output left empty) when the shell folder is
// unavailable, ERROR_INSUFFICIENT_BUFFER when the path does not fit, or the error of the
// short-form conversion (the folder must exist).
DWORD GetPlatformCommonFilesDir(LPWSTR path, DWORD size, BOOL trailingBackslash);

// The suite's install folder, as GetPlatformCommonFilesDir: HKLM "SOFTWARE\Halvex\Vesc"
// "Install Dir", else the folder of the module that serves the suite's class
// {7323885B-407F-4839-9695-96F545FF6286}, else the shell's Program Files folder followed
// by "\Halvex\Vesc".
DWORD GetSuiteInstallDir(LPWSTR path, DWORD size, BOOL trailingBackslash);

// The module of a class (its CLSID text, braces optional): the default value of HKCR
// "CLSID\{...}\InprocServer32" in the default, then the 32-bit, then the 64-bit registry
// view; when none of them has that key, the same with "LocalServer32". A path enclosed in
// double quotes loses them. True when a non-empty path of fewer than `size` characters
// was found.
bool GetModulePathFromCLSID(LPCWSTR clsid, LPWSTR path, DWORD size);
