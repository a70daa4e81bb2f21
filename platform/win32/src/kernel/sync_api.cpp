/*
 * Implements the Win32 event, mutex and wait calls on top of the platform's waitable objects.
 * Names beginning with "Global\" reach objects whose state other processes share through
 * FindGlobalObject. Other names go to the process-local name table, and unnamed objects exist only
 * in the handle table. Changes run with the sync lock held and, for shared objects, with their
 * state lock too. Waits resolve every handle first and only then wait under the sync lock. The
 * pseudo-handles -1 and -2 resolve to the current process and thread without the handle table.
 */
#include <win32/kernel/lasterror.h>
#include <win32/base/no_destructor.h>
#include <win32/kernel/sync.h>
#include <winerror.h>

#include "kernel/global_namespace.h"
#include "kernel/global_names.h"
#include "kernel/global_sync_objects.h"
#include "kernel/sync_objects.h"

#include <algorithm>
#include <functional>
#include <unistd.h>

namespace plat::detail {
namespace {

// These are the same values -1 and -2 that CloseHandle treats as no-ops.
const auto kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
const auto kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

}  // namespace

// There is one process object for the whole run, made on the first call and never destroyed; each
// call returns another owner of it.
std::shared_ptr<ProcessObject> CurrentProcessObject() {
  static NoDestructor<std::shared_ptr<ProcessObject>> process(std::make_shared<ProcessObject>());
  return process.get();
}

std::shared_ptr<Waitable> WaitableFromHandle(HANDLE handle) {
  if (handle == kCurrentProcess) return CurrentProcessObject();
  if (handle == kCurrentThread) {
    // The current thread's object is fetched with the sync lock held, which its Locked accessor
    // expects.
    auto lock = LockSync();
    return CurrentThreadObjectLocked();
  }
  return LookupHandleAs<Waitable>(handle);
}

namespace {

// Applies a Set or Reset member with the sync lock and the event's shared state lock held; it
// returns false, and leaves the event unchanged, when the state lock cannot be taken.
bool ChangeEventObject(EventBase& event, void (EventBase::*change)()) {
  auto lock = LockSync();
  Waitable* const objects[] = {&event};
  const SharedStateLocks held(objects);
  if (!held.Held()) return false;
  (event.*change)();
  return true;
}

}  // namespace

bool SetEventObject(EventBase& event) { return ChangeEventObject(event, &EventBase::SetLocked); }
bool ResetEventObject(EventBase& event) { return ChangeEventObject(event, &EventBase::ResetLocked); }

}  // namespace plat::detail

using plat::detail::EventBase;
using plat::detail::EventObject;
using plat::detail::GlobalEventObject;
using plat::detail::GlobalMutexObject;
using plat::detail::MutexBase;
using plat::detail::MutexObject;
using plat::detail::SharedObjectState;
using InitState = std::function<void(SharedObjectState&)>;

namespace {

template <class T>
std::shared_ptr<T> ObjectOf(HANDLE handle) {
  auto object = plat::LookupHandleAs<T>(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Runs `change` on the T behind `handle` with the sync lock held and, when other
// processes share the object, its state lock: a state lock that cannot be had fails the
// call (ERROR_FILE_CORRUPT) rather than letting it change nothing.
template <class T, class Change>
BOOL ChangeObject(HANDLE handle, const Change& change) {
  const auto object = ObjectOf<T>(handle);
  if (!object) return FALSE;
  auto lock = plat::LockSync();
  plat::Waitable* const objects[] = {object.get()};
  const plat::SharedStateLocks held(objects);
  if (!held.Held()) return plat::FailWith<BOOL>(ERROR_FILE_CORRUPT);
  return change(*object);
}

// Unlike ChangeObject, this leaves the locking to SetEventObject or ResetEventObject and turns
// their false result into ERROR_FILE_CORRUPT.
BOOL ChangeEvent(HANDLE event, bool (*change)(EventBase&)) {
  const auto object = ObjectOf<EventBase>(event);
  if (!object) return FALSE;
  return change(*object) ? TRUE : plat::FailWith<BOOL>(ERROR_FILE_CORRUPT);
}

// "Global\" names are the machine's; "Local\" and other names stay in the process.
bool IsGlobal(LPCWSTR name) { return name != nullptr && plat::detail::IsGlobalName(name); }

HANDLE CreatedHandle(const plat::detail::GlobalLookup& found) {
  if (found.error != ERROR_SUCCESS) return plat::FailWith<HANDLE>(found.error);
  HANDLE handle = plat::InsertHandle(found.object);
  // The last error is set after the handle is inserted, so it reports ERROR_ALREADY_EXISTS
  // whenever the name was already in use.
  SetLastError(found.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenedHandle(const plat::detail::GlobalLookup& found) {
  if (found.error != ERROR_SUCCESS) return plat::FailWith<HANDLE>(found.error);
  return plat::InsertHandle(found.object);
}

DWORD WaitFailed(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (IsGlobal(name)) {
    // Handed to FindGlobalObject to set up the shared state; the open calls pass no initializer.
    const InitState init = [&](SharedObjectState& state) {
      GlobalEventObject::Init(state, manualReset != FALSE, initialState != FALSE);
    };
    return CreatedHandle(plat::detail::FindGlobalObject(name, plat::ObjectKind::Event, &init));
  }
  return plat::detail::CreateNamedObject(name, plat::ObjectKind::Event, [&] {
    return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
  });
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  if (IsGlobal(name)) return OpenedHandle(plat::detail::FindGlobalObject(name, plat::ObjectKind::Event, nullptr));
  return plat::detail::OpenNamedObject(name, plat::ObjectKind::Event);
}

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, &plat::detail::SetEventObject); }
BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, &plat::detail::ResetEventObject); }

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  if (IsGlobal(name)) {
    const InitState init = [&](SharedObjectState& state) {
      if (initialOwner) GlobalMutexObject::InitOwned(state);
    };
    const auto found = plat::detail::FindGlobalObject(name, plat::ObjectKind::Mutex, &init);
    // This step runs only when this call created the mutex and initialOwner is set; a mutex that
    // already existed gets no owner from here.
    if (found.error == ERROR_SUCCESS && !found.existed && initialOwner) {
      auto lock = plat::LockSync();
      std::static_pointer_cast<GlobalMutexObject>(found.object)->RememberInitialOwnerLocked();
    }
    return CreatedHandle(found);
  }
  // Called with the sync lock held, so the new mutex is owned before anyone can see it.
  return plat::detail::CreateNamedObject(name, plat::ObjectKind::Mutex, [&] {
    // The owner is the calling thread's platform id, the same value ReleaseMutex later compares
    // against.
    auto mutex = std::make_shared<MutexObject>();
    if (initialOwner) mutex->AcquireLocked(plat::detail::CurrentThread().id);
    return mutex;
  });
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  if (IsGlobal(name)) return OpenedHandle(plat::detail::FindGlobalObject(name, plat::ObjectKind::Mutex, nullptr));
  return plat::detail::OpenNamedObject(name, plat::ObjectKind::Mutex);
}

BOOL ReleaseMutex(HANDLE mutex) {
  return ChangeObject<MutexBase>(mutex, [](MutexBase& object) {
    // Fails with ERROR_NOT_OWNER whenever ReleaseLocked refuses, as MutexObject does for a thread
    // that is not the owner or when the count is zero.
    if (object.ReleaseLocked(plat::detail::CurrentThread().id)) return TRUE;
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  });
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // A single wait is a wait for any one of one handle, so its results are those of
  // WaitForMultipleObjects.
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  // Zero handles, more than MAXIMUM_WAIT_OBJECTS, or a null array fail before any handle is
  // resolved.
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) return WaitFailed(ERROR_INVALID_PARAMETER);
  // Holding shared pointers means a handle closed during the wait cannot free an object that is
  // being waited on.
  std::vector<std::shared_ptr<plat::Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = plat::detail::WaitableFromHandle(handles[i]);
    if (!object) return WaitFailed(ERROR_INVALID_HANDLE);
    // Waiting for all of a set that names one object twice is refused, as at home.
    if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end())
      return WaitFailed(ERROR_INVALID_PARAMETER);
    objects.push_back(std::move(object));
  }
  // The sync lock is taken only after every handle has resolved, so one bad handle fails the call
  // before any wait starts.
  auto lock = plat::LockSync();
  return plat::WaitForObjectsLocked(lock, objects, waitAll != FALSE, milliseconds);
}

HANDLE GetCurrentProcess() { return plat::detail::kCurrentProcess; }

HANDLE GetCurrentThread() { return plat::detail::kCurrentThread; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
DWORD GetCurrentThreadId() {
  // Asked at every critical section's entry and exit: kept in a plain thread-local of the
  // static model (no construction guard, no lookup of the library's block), taken from
  // the thread's record once.
  static thread_local DWORD cached __attribute__((tls_model("initial-exec"))) = 0;
  // Zero marks an unset cache, so each thread consults its record only on its first call.
  if (cached == 0) cached = plat::detail::CurrentThread().id;
  return cached;
}
