// Activation bounded by a caller's deadline, as a bind context's options give one.
#pragma once

#include <com/activation.h>

#include <cstdint>
#include <optional>

namespace plat::com {

// CoGetClassObject, except that waiting for a local server (its program's start, the
// exchange with the process that publishes the class) never goes past `deadline`
// (platform nanoseconds; nothing: only the start's own limit). MK_E_EXCEEDEDDEADLINE
// when the deadline ended the wait.
HRESULT GetClassObjectBefore(REFCLSID clsid, DWORD context, REFIID riid, void** object,
                             std::optional<std::uint64_t> deadline);

}  // namespace plat::com
