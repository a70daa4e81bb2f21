/*
 * Libraries are loaded only by an absolute path, either built from the system folder or checked by
 * a path test, so a bare name is never looked up along the search path. CDllWrapperBase holds one
 * such library. It calls the optional "DllAddRef" export right after loading and "DllRelease" just
 * before freeing.
 */
#include "shared/os/dll_wrapper.h"

#include <shlobj.h>

#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr std::u16string_view kSeparators = u"\\/";

bool IsSeparator(WCHAR c) { return kSeparators.find(c) != std::u16string_view::npos; }
bool IsDriveLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool IsAbsolute(std::u16string_view path) {
  // Drive form: a letter, a colon and a separator, so "C:\x" passes and "C:x" does not.
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == u':' && IsSeparator(path[2])) return true;
  // Share form: exactly two leading separators and then a name, so "\x" and "\\\x" fail here.
  if (path.size() < 3 || !IsSeparator(path[0]) || !IsSeparator(path[1]) || IsSeparator(path[2])) return false;
  // A further separator must follow the server name, so "\\server" alone is rejected while
  // "\\server\share" passes.
  return path.find_first_of(kSeparators, 2) != std::u16string_view::npos;
}

struct TaskMemFreer {
  void operator()(PWSTR text) const { CoTaskMemFree(text); }
};

// "DllAddRef" and "DllRelease" take nothing and return a count.
using Notification = LONG (*)();

void CallExport(HMODULE module, const char* name) {
  // Looking up an optional export can overwrite the thread's last error; restoring it means a
  // missing export leaves the caller's error state as it was.
  const DWORD saved = GetLastError();
  const auto function = reinterpret_cast<Notification>(GetProcAddress(module, name));
  SetLastError(saved);
  if (function != nullptr) function();
}

}  // namespace

bool IsFullLibraryPath(LPCWSTR path) { return path != nullptr && IsAbsolute(path); }

std::u16string SystemLibraryPath(LPCWSTR fileName) {
  if (fileName == nullptr) return {};
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_System, 0, nullptr, &folder);
  const std::unique_ptr<WCHAR, TaskMemFreer> owned(folder);
  if (FAILED(result) || folder == nullptr) return {};
  return std::u16string(folder) + u"\\" + fileName;
}

HMODULE LoadSystemLibrary(LPCWSTR fileName, DWORD flags) {
  const std::u16string path = SystemLibraryPath(fileName);
  if (path.empty()) return nullptr;
  return LoadLibraryExW(path.c_str(), nullptr, flags & ~static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
}

HMODULE LoadSystemLibrary(LPCWSTR fileName) { return LoadSystemLibrary(fileName, 0); }

HMODULE LoadLibraryFromFullPath(LPCWSTR path, DWORD flags) {
  if (!IsFullLibraryPath(path)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryExW(path, nullptr, flags);
}

HMODULE LoadLibraryFromFullPath(LPCWSTR path) { return LoadLibraryFromFullPath(path, 0); }

namespace Fennrock {

CDllWrapperBase::~CDllWrapperBase() {
  if (m_module == nullptr) return;
  // DllRelease runs while the library is still mapped; after FreeLibrary its address may no longer
  // be valid.
  CallExport(m_module, "DllRelease");
  FreeLibrary(m_module);
}

DWORD CDllWrapperBase::Load(LPCWSTR path) {
  // A second Load keeps the first library, whatever path it is given, and does not call DllAddRef
  // again.
  if (m_module != nullptr) return ERROR_SUCCESS;
  HMODULE module = LoadLibraryFromFullPath(path);
  if (module == nullptr) {
    const DWORD error = GetLastError();
    // A failed load that set no last error is still reported as ERROR_MOD_NOT_FOUND, so 0 is
    // returned only on success.
    return error != ERROR_SUCCESS ? error : ERROR_MOD_NOT_FOUND;
  }
  m_module = module;
  CallExport(m_module, "DllAddRef");
  return ERROR_SUCCESS;
}

}  // namespace Fennrock
