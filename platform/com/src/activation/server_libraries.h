// The libraries COM loaded for activation, CoLoadLibrary included.
#pragma once

#include <com/activation.h>

#include <string_view>

namespace plat::com {

// The class object `clsid` of the server library at `path` (loaded once and kept until
// CoFreeUnusedLibraries finds it unused): its DllGetClassObject's answer, the load
// failure as an HRESULT, or CO_E_ERRORINDLL when the library has no DllGetClassObject.
HRESULT ClassObjectFromLibrary(std::u16string_view path, REFCLSID clsid, REFIID riid, void** object);

}  // namespace plat::com
