// Loading libraries by full path only, from the system folder, and the loaded-library
// base of the core library's wrappers.
#pragma once

#include <windows.h>

#include <string>

// The full path of `fileName` in the system folder; empty for a null name or when the
// system folder cannot be had.
std::u16string SystemLibraryPath(LPCWSTR fileName);
// The library `fileName` of the system folder, loaded by its full path with `flags`
// less LOAD_WITH_ALTERED_SEARCH_PATH; null for a null name or when the system folder
// cannot be had.
HMODULE LoadSystemLibrary(LPCWSTR fileName, DWORD flags);
HMODULE LoadSystemLibrary(LPCWSTR fileName);

// Whether `path` is absolute: a drive with its root ("C:\x") or a server share
// ("\\server\share\x"); not "C:x", "\x" or "x".
bool IsFullLibraryPath(LPCWSTR path);

// LoadLibraryExW of an absolute path (a root name such as a drive or a server share, and
// a root folder); anything else is not loaded and gives null with ERROR_INVALID_PARAMETER.
HMODULE LoadLibraryFromFullPath(LPCWSTR path, DWORD flags);
HMODULE LoadLibraryFromFullPath(LPCWSTR path);

namespace Fennrock {

// Holds one library loaded by full path; tells it through its exports "DllAddRef" and
// "DllRelease" (when it has them) that it is taken into use and released.
class CDllWrapperBase {
 public:
  CDllWrapperBase() = default;
  virtual ~CDllWrapperBase();
  CDllWrapperBase(const CDllWrapperBase&) = delete;
  CDllWrapperBase& operator=(const CDllWrapperBase&) = delete;

  // 0 at once when a library is held already; else loads `path` (absolute only) and
  // returns 0 or the Win32 error of the load.
  DWORD Load(LPCWSTR path);

  HMODULE GetModule() const { return m_module; }

 private:
  HMODULE m_module = nullptr;
};

}  // namespace Fennrock
