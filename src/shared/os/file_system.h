// Folder and file functions of the core library: folder trees, file tests, the
// module's own path and the current folder.
#pragma once

#include <windows.h>

#include <string>

namespace Fennrock {

// False for a null or empty path or when its attributes cannot be read; else whether
// it is a folder.
bool IsDirectory(const WCHAR* path);
// False for a null or empty path or when its attributes cannot be read; else whether
// it is not a folder.
bool IsFile(const WCHAR* path);
// Whether the path names a regular file.
bool StatFileType(const WCHAR* path);

// The full path of a module (null: the program); empty on failure.
std::u16string GetModuleFileName(HMODULE module);
// Splits the module's full path at its last backslash; false when the path is empty or
// has none. With `keepSeparator` the backslash ends the folder and begins the file name.
bool SplitModulePath(HMODULE module, std::u16string& folder, bool keepSeparator, std::u16string& file);
// The current folder; empty on failure.
std::u16string GetCurrentDirectory();

// Creates a folder with every missing parent. A relative path with backslashes is taken
// below the root of the current drive, a bare name in the current folder. `error` gets
// 87 for a missing path, 183 for a folder that exists (true), else the Win32 code of
// the level that failed (0 on success). True when the folder exists afterwards.
bool CreateDirectoryTree(const WCHAR* path, DWORD* error, LPSECURITY_ATTRIBUTES security = nullptr);
// Deletes a folder with everything in it, read-only files included.
bool DeleteDirectoryTree(const WCHAR* path);
// Deletes the files that match a pattern ("C:\x\*.log"), and with `recurse` the
// matching folders with their content. Keeps going after a failure and then returns
// false; false as well when nothing matches or the pattern has no folder part.
bool DeleteDirectoryContents(const WCHAR* pattern, bool recurse);

}  // namespace Fennrock
