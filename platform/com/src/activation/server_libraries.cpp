/*
 * Keeps a process-wide, mutex-guarded list of the libraries loaded for activation or through
 * CoLoadLibrary. Loading, symbol lookup and freeing all go through a replaceable LibraryCalls
 * table, which is copied out under the lock so library code runs with the lock released.
 * ClassObjectFromLibrary reuses a module already loaded from the same path, compared
 * case-insensitively, and otherwise loads it and records it as auto-free. CoFreeUnusedLibrariesEx
 * asks each auto-free module's DllCanUnloadNow and drops all of that module's entries when the
 * answer is S_OK.
 */
#include "activation/server_libraries.h"

#include <win32/text/casefold.h>
#include <win32/kernel/lasterror.h>
#include <winerror.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace plat::com {
namespace {

HMODULE SystemLoad(LPCWSTR path) { return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH); }

const LibraryCalls kSystemCalls{&SystemLoad, &GetProcAddress, &FreeLibrary};

// One entry per successful load. A module loaded twice has two entries, and each entry frees it
// once.
struct Loaded {
  std::u16string path;  // empty for CoLoadLibrary loads
  HMODULE module;
  bool autoFree;
};

struct Libraries {
  std::mutex lock;
  LibraryCalls calls = kSystemCalls;
  std::vector<Loaded> loaded;  // one entry per load
};

Libraries& State() {
  static Libraries libraries;
  return libraries;
}

LibraryCalls Calls() {
  auto& s = State();
  std::lock_guard guard(s.lock);
  return s.calls;
}

// Frees the loads whose module passes `test`, outside the lock.
template <class Test>
void FreeWhere(Test test) {
  std::vector<HMODULE> freed;
  LibraryCalls calls;
  {
    auto& s = State();
    std::lock_guard guard(s.lock);
    calls = s.calls;
    for (auto it = s.loaded.begin(); it != s.loaded.end();) {
      if (test(*it)) {
        freed.push_back(it->module);
        it = s.loaded.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HMODULE module : freed) calls.free(module);
}

}  // namespace

// A null table restores the system functions.
void SetLibraryCalls(const LibraryCalls* calls) {
  auto& s = State();
  std::lock_guard guard(s.lock);
  s.calls = calls != nullptr ? *calls : kSystemCalls;
}

HRESULT ClassObjectFromLibrary(std::u16string_view path, REFCLSID clsid, REFIID riid, void** object) {
  const LibraryCalls calls = Calls();
  HMODULE module = nullptr;
  {
    auto& s = State();
    std::lock_guard guard(s.lock);
    for (const Loaded& l : s.loaded)
      if (!l.path.empty() && EqualsNoCase(l.path, path)) module = l.module;
  }
  if (module == nullptr) {
    const std::u16string file(path);
    module = calls.load(file.c_str());
    if (module == nullptr) {
      const DWORD error = GetLastError();
      // If the load sets no error code, ERROR_MOD_NOT_FOUND is used. HRESULT_FROM_WIN32(0) would
      // be S_OK and hide the failure.
      return HRESULT_FROM_WIN32(error != 0 ? error : ERROR_MOD_NOT_FOUND);
    }
    auto& s = State();
    std::lock_guard guard(s.lock);
    s.loaded.push_back({file, module, true});
  }
  // The module stays recorded even when it has no DllGetClassObject.
  const auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(calls.find(module, "DllGetClassObject"));
  if (get == nullptr) return CO_E_ERRORINDLL;
  return get(clsid, riid, object);
}

}  // namespace plat::com

using namespace plat::com;

HINSTANCE CoLoadLibrary(LPOLESTR path, BOOL autoFree) {
  if (path == nullptr) return nullptr;
  const LibraryCalls calls = Calls();
  HMODULE module = calls.load(path);
  if (module == nullptr) return nullptr;
  auto& s = State();
  std::lock_guard guard(s.lock);
  s.loaded.push_back({std::u16string(), module, autoFree != FALSE});
  return module;
}

// Only the first matching entry is dropped. A module that was never recorded is still freed
// directly.
void CoFreeLibrary(HINSTANCE library) {
  bool done = false;
  FreeWhere([&](const Loaded& l) {
    if (done || l.module != library) return false;
    done = true;
    return true;
  });
  if (!done && library != nullptr) Calls().free(library);
}

// Only auto-free entries are freed; CoLoadLibrary loads made with autoFree FALSE stay loaded.
void CoFreeAllLibraries() {
  FreeWhere([](const Loaded& l) { return l.autoFree; });
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(0, 0); }

// Both parameters are ignored. Modules are de-duplicated, so DllCanUnloadNow is asked once per
// module even when several entries share it.
void CoFreeUnusedLibrariesEx(DWORD, DWORD) {
  const LibraryCalls calls = Calls();
  std::vector<HMODULE> candidates;
  {
    auto& s = State();
    std::lock_guard guard(s.lock);
    for (const Loaded& l : s.loaded)
      if (l.autoFree && std::find(candidates.begin(), candidates.end(), l.module) == candidates.end())
        candidates.push_back(l.module);
  }
  for (HMODULE module : candidates) {
    const auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(calls.find(module, "DllCanUnloadNow"));
    if (canUnload != nullptr && canUnload() == S_OK)
      FreeWhere([module](const Loaded& l) { return l.autoFree && l.module == module; });
  }
}
