// A library of the suite's module platform, bound: found through the path macros and the
// search list, refused when its version is blocked, loaded, and its four entry points
// ("CreateObject", "ReleaseObject", "GetVersionStr", "GetVersionNum") imported. It is
// constructed so or throws ModuleException, and is unloaded when it goes.
//
// A version is blocked when HKLM "SOFTWARE\Halvex\Tessel\List\<file name>" holds a value
// named by the file's "FileVersion" whose data repeats it; the platform's own four
// libraries are never blocked.
#pragma once

#include "messagebus/binding/dll_loader.h"
#include "messagebus/binding/library_descriptor.h"
#include "messagebus/paths/path_helpers.h"
#include "messagebus/paths/path_search.h"
#include "shared/os/file_version_info.h"
#include "shared/registry/reg_key.h"

#include <array>
#include <memory>

namespace Tavin {

class SharedLibrary {
 public:
  // The imported entry points, in the order of the exports.
  using Functions = std::array<FARPROC, 4>;

  // The loader, path helpers and path search made by default when empty; the version
  // reader and the registry key made where needed when empty.
  SharedLibrary(const LibraryDescriptor& descriptor, std::shared_ptr<DllLoader> loader = nullptr,
                std::shared_ptr<PathHelpers> pathHelpers = nullptr, std::shared_ptr<PathSearch> pathSearch = nullptr,
                std::shared_ptr<Fennrock::FileVersionInfo> versionReader = nullptr,
                std::shared_ptr<Fennrock::CRegKey> registryKey = nullptr);
  virtual ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The imported entry points; the first is "CreateObject".
  virtual const Functions* functions() const { return &m_functions; }

  DWORD loadLibrary();
  DWORD importFunctions();
  DWORD unloadLibrary();
  bool isBlockedVersion(const std::u16string& folder, const std::u16string& fileName);
  bool isVersionListed(const std::u16string& folder, const std::u16string& fileName);

 private:
  std::u16string m_fileName;
  std::vector<std::u16string> m_folders;
  std::shared_ptr<DllLoader> m_loader;
  std::shared_ptr<PathHelpers> m_pathHelpers;
  std::shared_ptr<PathSearch> m_pathSearch;
  std::shared_ptr<Fennrock::CRegKey> m_registryKey;
  std::shared_ptr<Fennrock::FileVersionInfo> m_versionReader;
  HMODULE m_module = nullptr;
  Functions m_functions{};
};

}  // namespace Tavin
