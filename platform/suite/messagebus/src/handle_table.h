// The open handles of the process (of this copy of the bus code): what a BusHandle
// given out by the function table stands for. A handle is a number, never an address,
// so a closed or made-up handle is only unknown.
#pragma once

#include "client_handle.h"

#include <memory>

namespace msgbus {

BusHandle AddHandle(std::shared_ptr<ClientHandle> handle);
std::shared_ptr<ClientHandle> FindHandle(BusHandle handle);
// Takes the handle out of the table; the caller closes it.
std::shared_ptr<ClientHandle> RemoveHandle(BusHandle handle);

// A new handle of `sender` whose calls go to `router` (see RouterLink), already in the
// table.
BusHandle OpenRouterHandle(class Router& router, std::shared_ptr<void> keep, const struct Sender& sender);
// Closes a handle of the table; kInvalidHandle when it is not one.
DWORD CloseHandleOf(BusHandle handle);

}  // namespace msgbus
