#include "providers/product/ptxpp_module.h"

#include <win32/text/locale.h>

namespace providers {
namespace {

// The system's default locale on the calling thread while it lives.
class SystemLocaleScope {
 public:
  SystemLocaleScope() : m_previous(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocaleScope() { SetThreadLocale(m_previous); }
  SystemLocaleScope(const SystemLocaleScope&) = delete;
  SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

 private:
  LCID m_previous;
};

}  // namespace

HRESULT CPtxPPModule::GetClassObjectLocked(REFCLSID clsid, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (m_failed) return E_UNEXPECTED;
  ATL::CComCritSecLock<ATL::CComCriticalSection> guard(m_lock);
  return GetClassObject(clsid, riid, object);
}

HRESULT CPtxPPModule::Register() {
  const SystemLocaleScope locale;
  return RegisterServer(FALSE);
}

HRESULT CPtxPPModule::Unregister() {
  const SystemLocaleScope locale;
  return UnregisterServer(FALSE);
}

}  // namespace providers
