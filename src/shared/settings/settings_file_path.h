// Where the settings files rest: one file per settings type, in "Halvex\PTX" under a
// system folder.
//
//   type 0  "ptx.dat"       common application data  runtime settings (the engine's copy)
//        1  "ptx.dat"       program files            default settings shipped
//        2  "postscan.dat"  common application data  settings made by the pre-scan
//        3  "ptx_cust.dat"  program files            customised settings
//        4  "ptx_core.dat"  program files            core settings
//        5  "ptx_oem.dat"   program files            OEM settings
//   any other type: the type 0 path.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// Fills `path` (MAX_PATH characters, zeroed first) with the file of the type, making
// its folder with every missing parent. Empty when the system folder cannot be had;
// cut to MAX_PATH - 1 characters.
void GetSettingsFilePath(LPWSTR path, DWORD type);

// Deletes the file of the type: S_OK, or the system's error as an HRESULT.
HRESULT DeleteSettingsFile(DWORD type);

// The backup a save leaves of the file before replacing it: the path with ".TMP".
std::u16string SettingsBackupPath(std::u16string_view path);
