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

// A library installed as InstallLibrary does and loaded for the rest of the process
// (never freed: its logger stays known to the process's trace sessions), with its
// exports at hand. Fails the current test when it cannot be loaded.
class InstalledModule {
 public:
  InstalledModule(const std::filesystem::path& builtFile, std::u16string_view windowsFolder,
                  std::u16string_view dllName);

  // The installed library's Windows path ("C:\...\X.dll").
  const std::u16string& Path() const { return path_; }
  HMODULE Handle() const { return module_; }
  // The export `name` as a function of type F (null when there is none).
  template <class F>
  F Export(const char* name) const {
    return reinterpret_cast<F>(GetProcAddress(module_, name));
  }
  HRESULT Register() const { return Export<HRESULT (*)()>("DllRegisterServer")(); }
  HRESULT Unregister() const { return Export<HRESULT (*)()>("DllUnregisterServer")(); }

 private:
  std::u16string path_;
  HMODULE module_ = nullptr;
};

// A loaded library freed at the end of a scope.
struct LibraryFreer {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using UniqueLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFreer>;

}  // namespace ptxtest
