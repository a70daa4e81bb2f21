#include <win32/kernel/handle.h>
#include <win32/kernel/lasterror.h>
#include <win32/base/no_destructor.h>
#include <winerror.h>

#include <mutex>
#include <unordered_map>

namespace plat {
namespace {

struct ObjectHandleTable {
  std::mutex lock;
  std::uintptr_t next = 4;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
};

// Outlives static destruction: threads still running while the process exits close
// their handles.
ObjectHandleTable& ObjectTable() {
  static NoDestructor<ObjectHandleTable> table;
  return table.get();
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  auto& t = ObjectTable();
  std::lock_guard guard(t.lock);
  // Handle values are multiples of 4, as at home; skip any still in use after a wrap.
  std::uintptr_t value;
  do {
    value = t.next;
    t.next += 4;
    if (t.next >= (std::uintptr_t{1} << 30)) t.next = 4;
  } while (t.objects.count(value) != 0);
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  auto& t = ObjectTable();
  std::lock_guard guard(t.lock);
  const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> doomed;  // released outside the lock
  auto& t = ObjectTable();
  std::lock_guard guard(t.lock);
  const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.objects.end()) return false;
  doomed = std::move(it->second);
  t.objects.erase(it);
  return true;
}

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
