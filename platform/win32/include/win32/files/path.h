// Windows paths on the machine root.
//
// A drive-letter path "C:\ProgramData\x.dat" is the host file
// $PTX_ROOT/C/ProgramData/x.dat. The drive Z: is the host's own root folder, so that a
// host file outside the machine root (a test program, say) still has a Windows name.
// Forward slashes count as backslashes; "." and ".." are resolved; the long-path
// prefix "\\?\" is accepted; trailing dots and spaces of a name are dropped, as at home.
// Lookups are case-insensitive: each name is matched exactly first and then, when that
// does not exist, against the folder's entries in any case.
#pragma once

#include <win32/base/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Whether `c` separates the names of a Windows path ('\\' or '/').
inline bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The absolute, normalised form of a Windows path ("C:\a\b"), relative paths resolved
// against the process's current folder. Nothing for a path this platform cannot name
// (UNC shares, devices, bad characters); `error` then gets the Win32 code.
std::optional<std::u16string> FullWindowsPath(std::u16string_view path, DWORD* error = nullptr);

// The host path of a Windows path, with existing names matched case-insensitively.
// Names that do not exist yet keep the caller's spelling. Nothing when the path cannot
// be named (see FullWindowsPath), or with ERROR_ACCESS_DENIED when a symbolic link on
// the way leads out of the machine root's drive folders; `error` then gets the Win32
// code.
std::optional<std::filesystem::path> HostPathOf(std::u16string_view path, DWORD* error = nullptr);

// The Windows name of a host path: below the machine root as "X:\...", elsewhere as
// "Z:\...".
std::u16string WindowsPathOf(const std::filesystem::path& host);

// The process's current folder as a Windows path (initially the system folder
// "C:\Windows\System32", so that a path without a drive lies on the system drive).
std::u16string CurrentDirectory();
// Sets the current folder; false with the Win32 code when it is not an existing folder.
bool SetCurrentDirectoryPath(std::u16string_view path, DWORD* error = nullptr);

// Calls, once per machine root, the preparation of the machine's standard folders and
// system files; every path lookup runs it first.
void EnsureMachinePrepared();

}  // namespace plat
