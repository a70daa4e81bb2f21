#include <win32/kernel/handle.h>
#include <win32/kernel/lasterror.h>
#include <win32/base/no_destructor.h>
#include <win32/base/shared_handle_table.h>
#include <winerror.h>

namespace plat {
namespace {

// Handle values are multiples of 4, as at home.
using ObjectHandleTable = SharedHandleTable<KernelObject, 4, 4>;

// Outlives static destruction: threads still running while the process exits close
// their handles.
ObjectHandleTable& ObjectTable() {
  static NoDestructor<ObjectHandleTable> table;
  return table.get();
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  return reinterpret_cast<HANDLE>(ObjectTable().Insert(std::move(object)));
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  return ObjectTable().Find(reinterpret_cast<std::uintptr_t>(handle));
}

bool RemoveHandle(HANDLE handle) { return ObjectTable().Take(reinterpret_cast<std::uintptr_t>(handle)) != nullptr; }

}  // namespace plat

BOOL CloseHandle(HANDLE handle) {
  // The pseudo-handles of the current process (-1) and thread (-2) close as no-ops.
  const auto value = reinterpret_cast<LONG_PTR>(handle);
  if (value == -1 || value == -2) return TRUE;
  if (!plat::RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
