// How modules are named: Windows file names of host files and name comparisons.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plat::detail {

// The file-name part of a Windows or host path.
std::u16string_view BaseName(std::u16string_view path);

// Whether the module file `fileBase` answers to `asked`: "kernel32" and "KERNEL32.DLL"
// both name kernel32.dll.
bool SameModuleName(std::u16string_view fileBase, std::u16string_view asked);

// The host file that stands for a library's Windows path: "X.so" for "X.dll" when it
// exists, else a file of the very name; nothing when neither is a file.
std::optional<std::filesystem::path> HostLibraryFile(std::u16string_view windowsPath);

// The Windows name a host file answers to: the shared library "PtxEvt.so" is "PtxEvt.dll".
std::u16string WindowsNameOfHostFile(const std::string& host);

}  // namespace plat::detail
