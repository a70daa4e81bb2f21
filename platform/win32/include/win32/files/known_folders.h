// The machine's standard folders: the Windows and system folders, program files,
// program data, and the profile folders of the machine's user (the machine record's
// "user_name", "User" by default), at their usual Windows places.
#pragma once

#include <win32/base/guid.h>
#include <win32/base/types.h>

#include <optional>
#include <string>

// Size protocol: a buffer too small gets nothing and the call returns the size needed,
// terminator included; else the length copied.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
// This machine is 64-bit: the folder of the 32-bit system files.
UINT GetSystemWow64DirectoryW(LPWSTR buffer, UINT size);

namespace plat {

// The path of a known folder (FOLDERID_... of <knownfolders.h>); nothing for a folder
// this machine does not have.
std::optional<std::u16string> KnownFolderPath(REFKNOWNFOLDERID id);

}  // namespace plat
