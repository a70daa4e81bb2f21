#include <win32/kernel/lasterror.h>
#include <win32/base/no_destructor.h>
#include <win32/kernel/sync.h>
#include <winerror.h>

#include "kernel/sync_objects.h"

#include <algorithm>
#include <unistd.h>

namespace plat::detail {
namespace {

const auto kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
const auto kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

}  // namespace

std::shared_ptr<ProcessObject> CurrentProcessObject() {
  static NoDestructor<std::shared_ptr<ProcessObject>> process(std::make_shared<ProcessObject>());
  return process.get();
}

std::shared_ptr<Waitable> WaitableFromHandle(HANDLE handle) {
  if (handle == kCurrentProcess) return CurrentProcessObject();
  if (handle == kCurrentThread) {
    auto lock = LockSync();
    return CurrentThreadObjectLocked();
  }
  return LookupHandleAs<Waitable>(handle);
}

}  // namespace plat::detail

using plat::detail::EventObject;
using plat::detail::MutexObject;

namespace {

template <class T>
std::shared_ptr<T> ObjectOf(HANDLE handle) {
  auto object = plat::LookupHandleAs<T>(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

BOOL ChangeEvent(HANDLE event, void (EventObject::*change)()) {
  const auto object = ObjectOf<EventObject>(event);
  if (!object) return FALSE;
  auto lock = plat::LockSync();
  ((*object).*change)();
  return TRUE;
}

DWORD WaitFailed(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return plat::detail::CreateNamedObject(name, plat::ObjectKind::Event, [&] {
    return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
  });
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return plat::detail::OpenNamedObject(name, plat::ObjectKind::Event); }

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, &EventObject::SetLocked); }
BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, &EventObject::ResetLocked); }

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  // Called with the sync lock held, so the new mutex is owned before anyone can see it.
  return plat::detail::CreateNamedObject(name, plat::ObjectKind::Mutex, [&] {
    auto mutex = std::make_shared<MutexObject>();
    if (initialOwner) mutex->AcquireLocked(plat::detail::CurrentThread().id);
    return mutex;
  });
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) { return plat::detail::OpenNamedObject(name, plat::ObjectKind::Mutex); }

BOOL ReleaseMutex(HANDLE mutex) {
  const auto object = ObjectOf<MutexObject>(mutex);
  if (!object) return FALSE;
  auto lock = plat::LockSync();
  if (!object->ReleaseLocked(plat::detail::CurrentThread().id)) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) return WaitFailed(ERROR_INVALID_PARAMETER);
  std::vector<std::shared_ptr<plat::Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = plat::detail::WaitableFromHandle(handles[i]);
    if (!object) return WaitFailed(ERROR_INVALID_HANDLE);
    // Waiting for all of a set that names one object twice is refused, as at home.
    if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end())
      return WaitFailed(ERROR_INVALID_PARAMETER);
    objects.push_back(std::move(object));
  }
  auto lock = plat::LockSync();
  return plat::WaitForObjectsLocked(lock, objects, waitAll != FALSE, milliseconds);
}

HANDLE GetCurrentProcess() { return plat::detail::kCurrentProcess; }

HANDLE GetCurrentThread() { return plat::detail::kCurrentThread; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
DWORD GetCurrentThreadId() { return plat::detail::CurrentThread().id; }
