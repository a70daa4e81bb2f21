// Puts a built shared library into a folder under the machine root, as an installer
// would, so a test loads it by its Windows path.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace ptxtest {

// Copies `builtFile` into `windowsFolder` (made when missing) under the name `dllName`
// ("X.dll" is stored as the library X.so), by default the built file's own name, and
// returns the installed library's Windows path with the home name
// ("C:\Program Files\Halvex\PTX\X.dll"). Fails the current test when it cannot.
std::u16string InstallLibrary(const std::filesystem::path& builtFile, std::u16string_view windowsFolder,
                              std::u16string_view dllName = {});

// A loaded library freed at the end of a scope.
struct LibraryFreer {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using UniqueLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFreer>;

}  // namespace ptxtest
