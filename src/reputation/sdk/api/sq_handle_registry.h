// The handles that are alive. A pointer is taken for a handle only while it is registered,
// so a destroyed or foreign pointer is refused without reading the memory it points to.
#pragma once

#include "reputation/sdk/api/sq_sdk.h"

namespace sqsdk {

// False when memory is short.
bool RegisterHandle(const sq_handle* handle) noexcept;
void UnregisterHandle(const sq_handle* handle) noexcept;

// A registered handle that carries the handle magic.
bool IsLiveHandle(const sq_handle* handle) noexcept;

}  // namespace sqsdk
