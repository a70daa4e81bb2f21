/*
 * Each of registration and unregistration runs the library's registrar inside a system-locale
 * scope.
 */
#include "providers/product/ptxpp_module.h"

namespace providers {

HRESULT CPtxPPModule::Register() {
  const Fennrock::SystemLocaleScope locale;
  return RegisterServer(FALSE);
}

HRESULT CPtxPPModule::Unregister() {
  const Fennrock::SystemLocaleScope locale;
  return UnregisterServer(FALSE);
}

}  // namespace providers
