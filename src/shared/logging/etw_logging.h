// The ETW logger: every message becomes one event of a classic trace provider, written
// to the trace session that enabled the provider. The provider registers on the first
// log call; the enabling session's level and flags and the registry's "Enable" and
// "Severity" values (through the configuration listener) decide what is written.
//
// An event: the trace header (size 80, flags 0x00120000, class type 1, version 2, the
// level with 6 written as 3 and anything outside 1 to 5 as 3, the event class GUID),
// then two data fields: the record of etw_record.h and the message in UTF-8. A message
// keeps at most 2079 characters; a longer one is cut and its terminator goes with it.
#pragma once

#include "shared/logging/etw_app_properties.h"
#include "shared/logging/logging_if.h"

#include <evntrace.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

namespace ETWLogging {

struct LogRecord;

class CETWLogging final : public CLoggingIf_ex {
 public:
  // {CD1DAAD0-54CC-11E0-B8AF-0800200C9A66}
  static constexpr GUID kEventClassId = {0xCD1DAAD0, 0x54CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
  // Messages are formatted into this many characters, the terminator included.
  static constexpr std::size_t kMessageCapacity = 2080;

  CETWLogging();
  ~CETWLogging() override;
  CETWLogging(const CETWLogging&) = delete;
  CETWLogging& operator=(const CETWLogging&) = delete;

  // InitializeEx with the default application and a listener of its own.
  DWORD Initialize(LPCWSTR group, HMODULE module, LPCWSTR host) override;
  // Registers the provider on the first call; that call's result is the registration's.
  DWORD EnsureStarted() override;
  void GetComponentName(std::u16string& name) override { name = m_component; }
  void GetGroupName(std::u16string& name) override { name = m_group; }
  // Disables and unregisters a started logger.
  DWORD Uninitialize() override;
  // Unregisters the provider for good: the image holding its control callback is going, so
  // a later EnsureStarted (a last log line of the image's static destructors) registers
  // nothing again.
  void Withdraw();
  void SetEnabled(bool enabled) override { m_enabled = enabled; }
  bool IsEnabled() override { return m_enabled; }
  void Log(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args) override;
  DWORD LogString(LPCWSTR file, LPCWSTR function, int line, DWORD level, LPCWSTR text) override;
  // At least the severity; level 3 always passes.
  bool IsLevelEnabled(DWORD level) override;
  void SetMaxEntries(DWORD) override {}
  DWORD GetMaxEntries() override { return 0; }
  void SetMaxSize(DWORD) override {}
  DWORD GetMaxSize() override { return 0; }
  // 0 is taken as 1, anything above 6 as 6.
  void SetSeverity(DWORD level) override;
  DWORD GetSeverity() override { return m_severity; }
  // The logger is never deleted through its count.
  LONG AddRef() override { return 0; }
  LONG Release() override { return 0; }

  // 20001 once started; 87 for an empty group or host or without session properties.
  DWORD InitializeEx(LPCWSTR application, LPCWSTR group, HMODULE module, LPCWSTR host,
                     std::unique_ptr<LoggingConfigListenerIf> listener) override;
  DWORD LogStringEx(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR text) override;
  // Writes one event when enabled and the level passes; 87 for a null format, else 0.
  DWORD LogV(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args) override;
  DWORD LogEx(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args) override;

  bool IsSameSession(TRACEHANDLE session) const { return m_sessionHandle == session; }
  // The provider's control callback: serves the first session that enables it.
  ULONG ControlCallback(WMIDPREQUESTCODE request, PVOID buffer);
  void SetEventClassGuid() { m_eventClassId = kEventClassId; }
  // The module's file name (the program's for null), without its extension when asked.
  static void GetModuleName(std::u16string& name, HMODULE module, bool stripExtension);
  void BuildComponentName();
  ULONG Unregister();
  ULONG Shutdown();
  static DWORD MapLevel(DWORD level) { return level == 6 ? 3 : level; }
  void FillRecordHeader(LPCWSTR file, LPCWSTR function, int line, LogRecord& record) const;

  const internal::ETWAppProperties& Properties() const { return m_properties; }

 private:
  // Critical section with spin count 4000, held for a scope.
  class RegistrationLock {
   public:
    RegistrationLock() { InitializeCriticalSectionAndSpinCount(&m_section, 4000); }
    ~RegistrationLock() { DeleteCriticalSection(&m_section); }
    RegistrationLock(const RegistrationLock&) = delete;
    RegistrationLock& operator=(const RegistrationLock&) = delete;
    void lock() { EnterCriticalSection(&m_section); }
    void unlock() { LeaveCriticalSection(&m_section); }

   private:
    CRITICAL_SECTION m_section{};
  };

  static ULONG ControlCallbackThunk(WMIDPREQUESTCODE request, PVOID context, ULONG* bufferSize, PVOID buffer);

  std::atomic<bool> m_started{false};
  bool m_withdrawn = false;  // guarded by the registration lock
  RegistrationLock m_registrationLock;
  DWORD m_processId = 0;
  GUID m_eventClassId{};
  std::unique_ptr<LoggingConfigListenerIf> m_listener;
  std::atomic<bool> m_enabled{true};
  std::atomic<DWORD> m_severity{kDefaultSeverity};
  std::u16string m_group;
  std::u16string m_host;
  std::u16string m_processImage;
  std::u16string m_moduleName;
  std::u16string m_component;
  std::u16string m_loggingModule;
  std::u16string m_loggingModuleVersion;
  std::atomic<TRACEHANDLE> m_sessionHandle{0};
  TRACEHANDLE m_registrationHandle = 0;  // guarded by the registration lock
  internal::ETWAppProperties m_properties;
};

}  // namespace ETWLogging
