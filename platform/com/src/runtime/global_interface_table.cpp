/*
 * Keeps one process-wide table that maps numeric cookies to registered interface pointers, and
 * serves it through a function-backed class object. Registering takes a reference and files the
 * object under the next cookie; getting queries the filed object for the requested interface;
 * revoking removes the entry and gives its reference back. A mutex guards the map and the counter.
 * AddRef, QueryInterface and Release on registered objects run outside the lock, apart from the
 * single AddRef in GetInterfaceFromGlobal.
 */
#include "runtime/apartment.h"
#include "runtime/com_object.h"
#include "runtime/function_factory.h"
#include "runtime/platform_classes.h"

#include <com/global_interface_table.h>

#include <map>
#include <mutex>

namespace plat::com {
namespace {

// One table for the process, never destroyed: threads may use it while the process ends.
class GlobalTable final : public ComObject<IGlobalInterfaceTable> {
 public:
  STDMETHODIMP RegisterInterfaceInGlobal(IUnknown* object, REFIID riid, DWORD* cookie) override {
    if (object == nullptr || cookie == nullptr) return E_INVALIDARG;
    *cookie = 0;
    const HRESULT hr = CheckInitialized();
    if (FAILED(hr)) return hr;
    // The table's own reference is taken before locking and is given back only by
    // RevokeInterfaceFromGlobal.
    object->AddRef();
    std::lock_guard guard(lock_);
    const DWORD id = next_++;
    entries_.emplace(id, Entry{object, riid});
    *cookie = id;
    return S_OK;
  }

  STDMETHODIMP RevokeInterfaceFromGlobal(DWORD cookie) override {
    IUnknown* object = nullptr;
    {
      std::lock_guard guard(lock_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      object = it->second.object;
      entries_.erase(it);
    }
    // Release runs after the lock is dropped, so an object that calls back into the table while it
    // is being destroyed cannot deadlock on lock_.
    object->Release();
    return S_OK;
  }

  STDMETHODIMP GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** object) override {
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    const HRESULT hr = CheckInitialized();
    if (FAILED(hr)) return hr;
    IUnknown* registered = nullptr;
    {
      std::lock_guard guard(lock_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      registered = it->second.object;
      // This extra reference keeps the object alive if another thread revokes the cookie between
      // the unlock and the QueryInterface below.
      registered->AddRef();
    }
    const HRESULT query = registered->QueryInterface(riid, object);
    registered->Release();
    return query;
  }

 private:
  struct Entry {
    IUnknown* object;
    IID iid;  // the interface it was registered as
  };

  void* Answer(REFIID riid) override {
    return riid == IID_IGlobalInterfaceTable ? static_cast<IGlobalInterfaceTable*>(this) : nullptr;
  }

  std::mutex lock_;
  std::map<DWORD, Entry> entries_;
  // Cookies count up by one from this value, so the first registration gets 0x100 and the next
  // gets 0x101.
  DWORD next_ = 0x100;
};

HRESULT TheTable(REFIID riid, void** object) {
  static GlobalTable* const table = NewObject<GlobalTable>();  // its reference is never given back
  return table->QueryInterface(riid, object);
}

}  // namespace

HRESULT GlobalInterfaceTableClassObject(REFIID riid, void** object) { return ServeClassObject(&TheTable, riid, object); }

}  // namespace plat::com
