/*
 * Gives the type information of an interface from the type library in this module's own file. It
 * caches the result per interface id behind one mutex, so the library is loaded once per
 * interface, and every caller gets a reference of its own.
 */
#include "ptxapi/templates/mi_dispatch.h"

#include <com/type_library.h>
#include <win32/base/no_destructor.h>

#include <mutex>
#include <vector>

namespace {

struct TypeInfoCache {
  std::mutex lock;
  std::vector<std::pair<IID, ITypeInfo*>> infos;  // held for the process's life
};

HRESULT LoadModuleTypeInfo(REFIID iid, ITypeInfo** info) {
  WCHAR path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(ATL::_AtlBaseModule.GetModuleInstance(), path, MAX_PATH);
  // Zero means the call failed, and a length of MAX_PATH means the path was cut short; both answer
  // a failure.
  if (length == 0 || length >= MAX_PATH) return HRESULT_FROM_WIN32(GetLastError());
  ATL::CComPtr<ITypeLib> library;
  const HRESULT hr = LoadTypeLib(path, &library);
  return SUCCEEDED(hr) ? library->GetTypeInfoOfGuid(iid, info) : hr;
}

}  // namespace

HRESULT GetModuleTypeInfo(REFIID iid, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  static plat::NoDestructor<TypeInfoCache> cache;
  std::lock_guard guard(cache->lock);
  for (const auto& [known, held] : cache->infos) {
    if (known == iid) {
      held->AddRef();
      *info = held;
      return S_OK;
    }
  }
  ITypeInfo* loaded = nullptr;
  const HRESULT hr = LoadModuleTypeInfo(iid, &loaded);
  if (FAILED(hr)) return hr;
  // The cache keeps the reference the load returned; the AddRef below is the caller's.
  cache->infos.emplace_back(iid, loaded);
  loaded->AddRef();
  *info = loaded;
  return S_OK;
}
