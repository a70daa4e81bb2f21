// Power notifications of "Powrprof.dll": suspend and resume, delivered to a callback
// that the caller registers. The stand-in library (platform/win32/powrprof) lives in the
// system folder; the product loads it by full path and looks its functions up by name.
#pragma once

#include <win32/base/types.h>

// The recipient of a registration is a callback record.
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001
#define DEVICE_NOTIFY_CALLBACK 0x00000002

// Power event types.
#define PBT_APMQUERYSUSPEND 0x0000
#define PBT_APMSUSPEND 0x0004
#define PBT_APMRESUMECRITICAL 0x0006
#define PBT_APMRESUMESUSPEND 0x0007
#define PBT_APMRESUMESTANDBY 0x0008
#define PBT_APMPOWERSTATUSCHANGE 0x000A
#define PBT_APMRESUMEAUTOMATIC 0x0012
#define PBT_POWERSETTINGCHANGE 0x8013

using HPOWERNOTIFY = PVOID;
using PHPOWERNOTIFY = HPOWERNOTIFY*;

// Called with the registration's context, the event type and the event's data (null for
// suspend and resume); the result is ignored for these events.
using PDEVICE_NOTIFY_CALLBACK_ROUTINE = ULONG(CALLBACK*)(PVOID context, ULONG type, PVOID setting);

struct DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS {
  PDEVICE_NOTIFY_CALLBACK_ROUTINE Callback;
  PVOID Context;
};
using PDEVICE_NOTIFY_SUBSCRIBE_PARAMETERS = DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS*;

// The exports, as looked up by name. Register takes DEVICE_NOTIFY_CALLBACK with a
// DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS record as the recipient (the record is copied) and
// gives a registration handle: ERROR_SUCCESS, else ERROR_INVALID_PARAMETER. Unregister
// gives ERROR_INVALID_HANDLE for a handle it does not know, and returns only once no
// call of that callback runs.
using PowerRegisterSuspendResumeNotificationFn = DWORD(WINAPI*)(DWORD flags, HANDLE recipient,
                                                                PHPOWERNOTIFY registrationHandle);
using PowerUnregisterSuspendResumeNotificationFn = DWORD(WINAPI*)(HPOWERNOTIFY registrationHandle);

namespace powrprof_stand_in {

// The stand-in's own export for tests: delivers one power event to every registered
// callback, on the calling thread, in registration order; returns how many were called.
using RaiseFn = DWORD (*)(ULONG type);
inline constexpr char kRaiseExport[] = "PowrprofStandInRaise";

}  // namespace powrprof_stand_in
