/*
 * Keeps the process's registered class objects in one locked table keyed by cookie, filled by
 * CoRegisterClassObject and emptied by CoRevokeClassObject. FindRegisteredClass hands out the
 * first registration that serves a context and marks single-use ones as spent. FindPlatformClass
 * falls back to built-in classes. A server reference count suspends every registration when it
 * drops from one to zero.
 */
#include "apartment.h"
#include "class_objects.h"
#include "platform_classes.h"

#include <com/global_interface_table.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace plat::com {
namespace {

struct Registration {
  CLSID clsid;
  IUnknown* object;  // holds a reference
  DWORD context;
  DWORD flags;
  bool suspended;
  bool used;  // a REGCLS_SINGLEUSE registration serves once
};

struct ClassTable {
  std::mutex lock;
  std::map<DWORD, Registration> registrations;
  // Cookies start at 1, so the 0 that CoRegisterClassObject writes on failure never names a
  // registration.
  DWORD nextCookie = 1;
};

ClassTable& Table() {
  static ClassTable table;
  return table;
}

ClassObjectGetter PlatformClass(REFCLSID clsid) {
  if (clsid == CLSID_StdGlobalInterfaceTable) return &GlobalInterfaceTableClassObject;
  return XmlDocumentClassObjectGetter(clsid);
}

std::atomic<ULONG> gServerReferences{0};

bool Serves(const Registration& r, DWORD context) {
  DWORD served = r.context;
  // A multiple-use local server serves the process's own in-process requests too.
  if ((r.flags & REGCLS_MULTIPLEUSE) && (served & CLSCTX_LOCAL_SERVER)) served |= CLSCTX_INPROC_SERVER;
  // The low two flag bits select the use kind, so a single-use registration that has already
  // served once is no longer found.
  return (served & context) != 0 && !r.suspended && !(r.used && (r.flags & 3) == REGCLS_SINGLEUSE);
}

}  // namespace

HRESULT FindRegisteredClass(REFCLSID clsid, DWORD context, REFIID riid, void** object) {
  IUnknown* found = nullptr;
  {
    auto& table = Table();
    std::lock_guard guard(table.lock);
    for (auto& [cookie, r] : table.registrations) {
      // A std::map iterates in key order, so the registration with the lowest cookie that serves
      // the context wins.
      if (r.clsid != clsid || !Serves(r, context)) continue;
      r.used = true;
      found = r.object;
      // The reference is taken under the lock, so a concurrent revoke cannot free the object
      // before QueryInterface runs outside the lock.
      found->AddRef();
      break;
    }
  }
  // S_FALSE means no registration matched, which keeps it apart from a QueryInterface failure.
  if (found == nullptr) return S_FALSE;
  const HRESULT hr = found->QueryInterface(riid, object);
  found->Release();
  return hr;
}

HRESULT FindPlatformClass(REFCLSID clsid, REFIID riid, void** object) {
  const ClassObjectGetter getter = PlatformClass(clsid);
  return getter != nullptr ? getter(riid, object) : S_FALSE;
}

}  // namespace plat::com

using namespace plat::com;

HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN object, DWORD context, DWORD flags, LPDWORD cookie) {
  if (object == nullptr || cookie == nullptr) return E_INVALIDARG;
  *cookie = 0;
  const HRESULT hr = CheckInitialized();
  if (FAILED(hr)) return hr;
  object->AddRef();
  auto& table = Table();
  std::lock_guard guard(table.lock);
  const DWORD id = table.nextCookie++;
  table.registrations.emplace(id, Registration{clsid, object, context, flags, (flags & REGCLS_SUSPENDED) != 0, false});
  *cookie = id;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* object = nullptr;
  {
    auto& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.registrations.find(cookie);
    if (it == table.registrations.end()) return CO_E_OBJNOTREG;
    object = it->second.object;
    table.registrations.erase(it);
  }
  // The object is released only after the lock is dropped, so a destructor that calls back into
  // the table cannot deadlock on the mutex.
  object->Release();
  return S_OK;
}

HRESULT CoSuspendClassObjects() {
  auto& table = Table();
  std::lock_guard guard(table.lock);
  for (auto& [cookie, r] : table.registrations) r.suspended = true;
  return S_OK;
}

HRESULT CoResumeClassObjects() {
  auto& table = Table();
  std::lock_guard guard(table.lock);
  for (auto& [cookie, r] : table.registrations) r.suspended = false;
  return S_OK;
}

ULONG CoAddRefServerProcess() { return ++gServerReferences; }

ULONG CoReleaseServerProcess() {
  ULONG current = gServerReferences.load();
  // The count is decremented only while it is nonzero, so extra releases leave it at 0 instead of
  // wrapping around; current holds the value from before the decrement.
  while (current != 0 && !gServerReferences.compare_exchange_weak(current, current - 1)) {
  }
  if (current == 0) return 0;
  if (current == 1) CoSuspendClassObjects();  // the last reference: no new clients, as at home
  return current - 1;
}
