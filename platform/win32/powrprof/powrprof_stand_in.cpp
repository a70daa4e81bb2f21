// The stand-in "Powrprof.dll": keeps the suspend-and-resume registrations of the process
// and delivers the power events a test raises.
#include <powrprof.h>
#include <winerror.h>

#include <list>
#include <mutex>

// Unmangled C names with default visibility, so each function can be found by name in the built
// library.
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Registration {
  DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS parameters;
};

// Held while callbacks run, so an unregistration waits for them.
std::mutex g_lock;
// A list, because its elements stay put while others are added or erased, so the element address
// handed out as a handle stays valid until that registration is erased.
std::list<Registration> g_registrations;

}  // namespace

STAND_IN_EXPORT DWORD PowerRegisterSuspendResumeNotification(
    DWORD flags, HANDLE recipient, PHPOWERNOTIFY registrationHandle) {
  const auto* parameters = static_cast<const DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS*>(recipient);
  if (flags != DEVICE_NOTIFY_CALLBACK || parameters == nullptr || parameters->Callback == nullptr ||
      registrationHandle == nullptr)
    return ERROR_INVALID_PARAMETER;
  std::lock_guard guard(g_lock);
  // The caller's record is copied, so it may go away after the call; Context is kept only as a
  // pointer.
  g_registrations.push_back({*parameters});
  *registrationHandle = &g_registrations.back();
  return ERROR_SUCCESS;
}

STAND_IN_EXPORT DWORD PowerUnregisterSuspendResumeNotification(
    HPOWERNOTIFY registrationHandle) {
  std::lock_guard guard(g_lock);
  for (auto it = g_registrations.begin(); it != g_registrations.end(); ++it) {
    // Handles are matched by address: an unknown or already removed handle gives
    // ERROR_INVALID_HANDLE.
    if (&*it == registrationHandle) {
      g_registrations.erase(it);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_INVALID_HANDLE;
}

STAND_IN_EXPORT DWORD PowrprofStandInRaise(ULONG type) {
  // Held across every callback, so a callback must not register or unregister on this thread,
  // since std::mutex is not recursive; the result counts the callbacks run, two registrations
  // giving 2.
  std::lock_guard guard(g_lock);
  DWORD called = 0;
  for (const Registration& registration : g_registrations) {
    registration.parameters.Callback(registration.parameters.Context, type, nullptr);
    ++called;
  }
  return called;
}
