/*
 * Maps between Windows module names and host files: base names, case-insensitive matching that
 * lets a missing extension match, and the swap between .dll and .so in both directions.
 */
#include "modules/module_names.h"

#include <win32/text/casefold.h>
#include <win32/files/path.h>

#include <vector>

namespace plat::detail {

std::u16string_view BaseName(std::u16string_view path) {
  const auto slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// Example: fileBase "kernel32.dll" with asked "KERNEL32" fails the full compare, finds the dot at
// 8, sees no dot in asked and matches "kernel32"; asked "kernel32.exe" fails because it has a dot
// of its own.
bool SameModuleName(std::u16string_view fileBase, std::u16string_view asked) {
  if (EqualsNoCase(fileBase, asked)) return true;
  const auto dot = fileBase.rfind(u'.');
  return dot != std::u16string_view::npos && asked.find(u'.') == std::u16string_view::npos &&
         EqualsNoCase(fileBase.substr(0, dot), asked);
}

std::u16string WindowsNameOfHostFile(const std::string& host) {
  std::u16string name = WindowsPathOf(host);
  // Requiring more than three units leaves a bare ".so" unchanged.
  if (name.size() > 3 && name.ends_with(u".so")) name.replace(name.size() - 3, 3, u".dll");
  return name;
}

std::optional<std::filesystem::path> HostLibraryFile(std::u16string_view windowsPath) {
  std::vector<std::u16string> names;
  if (windowsPath.size() > 4 && EqualsNoCase(windowsPath.substr(windowsPath.size() - 4), u".dll"))
    names.push_back(std::u16string(windowsPath.substr(0, windowsPath.size() - 4)) + u".so");
  names.emplace_back(windowsPath);
  for (const auto& name : names) {
    const auto host = HostPathOf(name);
    std::error_code ec;
    if (host && std::filesystem::is_regular_file(*host, ec)) return host;
  }
  return std::nullopt;
}

}  // namespace plat::detail
