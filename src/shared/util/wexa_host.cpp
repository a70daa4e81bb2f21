#include "shared/util/wexa_host.h"

#include "shared/registry/reg_key.h"

#include <string>
#include <string_view>

namespace {

constexpr WCHAR kWexaHostKey[] = u"SOFTWARE\\Halvex\\WEXAHOST";
constexpr WCHAR kLibraryName[] = u"WEXAAPI.DLL";
constexpr std::size_t kHostPathCapacity = 260;  // characters, the terminator included
constexpr DWORD kSearchFlags[] = {
    LOAD_LIBRARY_SEARCH_SYSTEM32,
    LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR,
    LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR,
};

// The library, with one more reference when it is loaded already; null with the last
// error set when it cannot be had.
HMODULE TakeLibrary(LPCWSTR path) {
  HMODULE module = nullptr;
  if (GetModuleHandleExW(0, path, &module)) return module;
  for (const DWORD flags : kSearchFlags) {
    module = LoadLibraryExW(path, nullptr, flags);
    if (module != nullptr) return module;
  }
  return nullptr;
}

}  // namespace

void CServiceManagerDll::Release() {
  if (m_manager != nullptr) m_manager->Release();
  m_manager = nullptr;
  if (m_module != nullptr) FreeLibrary(m_module);
  m_module = nullptr;
}

DWORD ReadWexaHostValue(LPCWSTR name, DWORD expectedType, void* buffer, DWORD* bytes) {
  Fennrock::CRegKey key;
  const LONG opened = key.Open(HKEY_LOCAL_MACHINE, kWexaHostKey, KEY_QUERY_VALUE | KEY_WOW64_64KEY);
  if (opened != ERROR_SUCCESS) return static_cast<DWORD>(opened);
  DWORD type = REG_NONE;
  ULONG size = *bytes;
  const LONG queried = key.QueryValue(name, &type, buffer, &size);
  *bytes = size;
  if (queried != ERROR_SUCCESS) return static_cast<DWORD>(queried);
  return type == expectedType ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

bool IsWexaHostEnabled() {
  DWORD enabled = 0;
  DWORD bytes = sizeof(enabled);
  ReadWexaHostValue(u"Enable", REG_DWORD, &enabled, &bytes);
  return enabled != 0;
}

DWORD LoadWexaApi(CServiceManagerDll& target) {
  WCHAR folder[kHostPathCapacity] = {};
  DWORD bytes = sizeof(folder);
  const DWORD read = ReadWexaHostValue(u"szInstallDir64", REG_SZ, folder, &bytes);
  if (read != ERROR_SUCCESS) return read;
  // The text as stored, up to its terminator if it has one.
  const std::u16string_view stored(folder, bytes / sizeof(WCHAR));
  std::u16string path(stored.substr(0, stored.find(u'\0')));
  if (path.size() > 2 && path.back() == u'\\') path.pop_back();
  path += u'\\';
  path += kLibraryName;
  // A path cut to the room would name another file: refused instead.
  if (path.size() >= kHostPathCapacity) return ERROR_FILENAME_EXCED_RANGE;
  return LoadServiceManagerDll(path.c_str(), target);
}

DWORD LoadServiceManagerDll(LPCWSTR path, CServiceManagerDll& target) {
  HMODULE module = TakeLibrary(path);
  if (module == nullptr) return GetLastError();
  const auto getObject = reinterpret_cast<HvDllGetClassObjectFn>(GetProcAddress(module, "HvDllGetClassObject"));
  if (getObject == nullptr) {
    const DWORD error = GetLastError();
    FreeLibrary(module);
    return error;
  }
  void* object = nullptr;
  const DWORD result = getObject(u"IServiceManager", &object);
  if (result != ERROR_SUCCESS) {
    FreeLibrary(module);
    return result;
  }
  if (target.m_manager != nullptr) target.m_manager->Release();
  target.m_manager = static_cast<IServiceManager*>(object);
  // The target keeps one reference to a library: the one it held before is given back.
  if (target.m_module != nullptr) FreeLibrary(target.m_module);
  target.m_module = module;
  return ERROR_SUCCESS;
}
