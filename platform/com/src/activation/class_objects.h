// The class objects this process registered (CoRegisterClassObject) and the classes the
// platform provides itself.
#pragma once

#include <com/activation.h>

namespace plat::com {

// The registered class object for `clsid` as `riid`, when one serves `context`.
// S_FALSE when none does (nothing is stored then).
HRESULT FindRegisteredClass(REFCLSID clsid, DWORD context, REFIID riid, void** object);
// The same for the platform's own classes.
HRESULT FindPlatformClass(REFCLSID clsid, REFIID riid, void** object);

}  // namespace plat::com
