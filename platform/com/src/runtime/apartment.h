// The calling thread's apartment, for the calls that need COM to be initialised.
#pragma once

#include <win32/base/types.h>

namespace plat::com {

// S_OK when the thread may use COM (it joined an apartment, or the process has an MTA
// the thread belongs to implicitly), else CO_E_NOTINITIALIZED.
HRESULT CheckInitialized();

}  // namespace plat::com
