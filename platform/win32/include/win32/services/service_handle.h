// A handle of the service control manager (of the manager itself or of a service),
// closed at the end of its scope.
#pragma once

#include <winsvc.h>

#include <memory>
#include <type_traits>

namespace plat {

struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

}  // namespace plat
