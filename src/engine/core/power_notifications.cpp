// Suspend and resume: a resume starts the engine's start delay again, during which pushes
// wait.
#include "engine/core/ptx_core.h"

#include "shared/logging/logging.h"
#include "shared/os/dll_wrapper.h"

namespace {

// This is the log name every ETW_LOG line of this file uses.
constexpr WCHAR kLogFile[] = u"PTXCore";
constexpr WCHAR kPowerLibrary[] = u"Powrprof.dll";

// Only the low 32 bits of an address are kept, and only for logging.
DWORD LowBits(const void* address) { return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(address)); }

}  // namespace

// The library is loaded at most once and kept until the destructor frees it; the two functions are
// looked up on each call. A missing register function or an existing registration ends the call
// before registering. A failed registration leaves the handle null, so a later call tries again.
void CPTXCore::RegisterForPowerNotifications() {
  constexpr WCHAR kFunction[] = u"CPTXCore::RegisterForPowerNotifications";
  if (m_powrprof == nullptr) {
    const std::u16string path = SystemLibraryPath(kPowerLibrary);
    m_powrprof = LoadLibraryFromFullPath(path.c_str());
    if (m_powrprof == nullptr) {
      ETW_LOG(4, kLogFile, kFunction, u"Failed to load %s with error %d", path, GetLastError());
      return;
    }
    ETW_LOG(3, kLogFile, kFunction, u"%s was loaded successfully", path);
  }
  m_powerRegister = reinterpret_cast<PowerRegisterSuspendResumeNotificationFn>(
      GetProcAddress(m_powrprof, "PowerRegisterSuspendResumeNotification"));
  m_powerUnregister = reinterpret_cast<PowerUnregisterSuspendResumeNotificationFn>(
      GetProcAddress(m_powrprof, "PowerUnregisterSuspendResumeNotification"));
  ETW_LOG(3, kLogFile, kFunction, u"Address of PowerRegisterSuspendResumeNotification: 0x%x",
          LowBits(reinterpret_cast<const void*>(m_powerRegister)));
  ETW_LOG(3, kLogFile, kFunction, u"Address of PowerUnregisterSuspendResumeNotification: 0x%lx",
          LowBits(reinterpret_cast<const void*>(m_powerUnregister)));
  if (m_powerRegister == nullptr || m_powerRegistration != nullptr) return;
  // The context is the engine itself, which OnPowerCallback casts back.
  m_powerParameters.Callback = &CPTXCore::OnPowerCallback;
  m_powerParameters.Context = this;
  const DWORD result = m_powerRegister(DEVICE_NOTIFY_CALLBACK, &m_powerParameters, &m_powerRegistration);
  if (result != ERROR_SUCCESS) m_powerRegistration = nullptr;
  ETW_LOG(3, kLogFile, kFunction, u"PowerRegisterSuspendResumeNotification returned %d", result);
}

// Both ShutDown and the destructor call this; clearing the handle makes the second call do
// nothing.
void CPTXCore::UnregisterForPowerNotifications() {
  if (m_powerUnregister == nullptr || m_powerRegistration == nullptr) return;
  const DWORD result = m_powerUnregister(m_powerRegistration);
  ETW_LOG(3, kLogFile, u"CPTXCore::UnregisterForPowerNotifications",
          u"PowerUnregisterSuspendResumeNotification returned %d", result);
  m_powerRegistration = nullptr;
}

// Every event is answered with 0.
ULONG CALLBACK CPTXCore::OnPowerCallback(PVOID engine, ULONG eventType, PVOID) {
  static_cast<CPTXCore*>(engine)->OnPowerEvent(eventType);
  return 0;
}

// Only the three resume events count; all others are logged and ignored. Both times get the same
// moment. The resume time, now non-zero, makes pushes wait; `m_timeStartOrResume` is what
// IsStartDelayOver counts from. With a PnpDelay of 60 and a resume at T, the delay is over from T
// + 60.
void CPTXCore::OnPowerEvent(ULONG eventType) {
  CFireCore::Log(3, u"[PTXCore] power event: 0x%x", eventType);
  if (eventType != PBT_APMRESUMESUSPEND && eventType != PBT_APMRESUMESTANDBY && eventType != PBT_APMRESUMEAUTOMATIC)
    return;
  const LONGLONG now = SolviqueNow();
  m_resumeTime = now;
  m_timeStartOrResume = now;
  // The logged time is cut to a ULONG.
  CFireCore::Log(1, u"[PTXCore] m_time_start_or_resume is updated to %lu", static_cast<ULONG>(now));
}
