/*
 * Trace provider behind the logger interface. InitializeEx fixes the group, host, module names and
 * listener. EnsureStarted registers the provider once, and the system's enable and disable
 * requests reach ControlCallback, which records the one session events go to. LogV formats a
 * message, encodes the record header and sends header and UTF-8 text as two pointed-to fields of
 * one event. Shutdown disables logging and unregisters.
 */
#include "shared/logging/etw_logging.h"

#include "shared/logging/etw_config_listener.h"
#include "shared/logging/etw_record.h"
#include "shared/os/file_system.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace ETWLogging {
namespace {

// The all-ones value that marks a logger handle that could not be read from a request.
constexpr TRACEHANDLE kInvalidTraceHandle = static_cast<TRACEHANDLE>(~ULONG64{0});
constexpr UCHAR kEventClassType = 1;
constexpr UCHAR kEventClassVersion = 2;

// One event as the system takes it: the header and the two data fields after it.
struct LogEvent {
  EVENT_TRACE_HEADER header{};
  MOF_FIELD fields[2]{};
};
// A 48-byte header and two 16-byte fields; the system reads the fields right after the header, so
// the layout must keep this size.
static_assert(sizeof(LogEvent) == 80);

ULONG64 AddressOf(const void* data) { return reinterpret_cast<ULONG64>(data); }

}  // namespace

CETWLogging::CETWLogging() = default;

CETWLogging::~CETWLogging() {
  if (m_started) Shutdown();
}

DWORD CETWLogging::Initialize(LPCWSTR group, HMODULE module, LPCWSTR host) {
  return InitializeEx(nullptr, group, module, host, nullptr);
}

DWORD CETWLogging::InitializeEx(LPCWSTR application, LPCWSTR group, HMODULE module, LPCWSTR host,
                                std::unique_ptr<LoggingConfigListenerIf> listener) {
  if (m_started) return kErrorAlreadyInitialized;
  // An empty group or host is rejected, while null keeps the stored value.
  if (group != nullptr && *group == 0) return ERROR_INVALID_PARAMETER;
  if (group != nullptr) m_group = group;
  if (host != nullptr && *host == 0) return ERROR_INVALID_PARAMETER;
  if (host != nullptr) m_host = host;
  // The properties take a name only once, so any call after the first fails here, with group and
  // host already changed.
  if (!m_properties.SetAppName(application)) return ERROR_INVALID_PARAMETER;

  GetModuleName(m_processImage, nullptr, false);
  GetModuleName(m_moduleName, module, true);
  BuildComponentName();

  m_listener.reset();
  // A passed listener is used as it is; only the built-in one is attached to this logger.
  if (listener) {
    m_listener = std::move(listener);
  } else {
    auto own = std::make_unique<CETWConfigurationListener>(m_properties);
    own->Attach(this);
    m_listener = std::move(own);
  }
  // Registry settings apply at once, before any session exists.
  m_listener->OnConfigurationChanged(true, kLevelInformation, 0);

  m_processId = GetCurrentProcessId();
  const LoggingModuleInfo& loggingModule = GetLoggingModuleInfo();
  m_loggingModule = loggingModule.fileName;
  m_loggingModuleVersion = loggingModule.version;
  SetEventClassGuid();
  return ERROR_SUCCESS;
}

DWORD CETWLogging::EnsureStarted() {
  // Checked again under the lock so two threads cannot both register.
  if (m_started) return ERROR_SUCCESS;
  std::lock_guard guard(m_registrationLock);
  if (m_started) return ERROR_SUCCESS;
  // After Withdraw the provider is never registered again, yet the call reports success.
  if (m_withdrawn) return ERROR_SUCCESS;
  TRACE_GUID_REGISTRATION registration{&m_eventClassId, nullptr};
  TRACEHANDLE handle = 0;
  const ULONG result = RegisterTraceGuidsW(&ControlCallbackThunk, this, &m_properties.ProviderId(), 1, &registration,
                                           nullptr, nullptr, &handle);
  if (result == ERROR_SUCCESS) {
    if (m_registrationHandle != 0) UnregisterTraceGuids(m_registrationHandle);
    m_registrationHandle = handle;
  }
  // Set even when registration fails, so a failure is returned once and never retried.
  m_started = true;
  return result;
}

DWORD CETWLogging::Uninitialize() {
  if (!m_started) return ERROR_SUCCESS;
  const ULONG result = Shutdown();
  if (result == ERROR_SUCCESS) m_started = false;
  return result;
}

void CETWLogging::Log(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format, plat::FormatArgs args) {
  // Filters before formatting; the formatted text then passes as a plain %s argument, so it is not
  // formatted twice.
  if (!m_enabled || !IsLevelEnabled(level) || format == nullptr || *format == 0) return;
  LogStringEx(level, file, function, line, plat::FormatWV(format, args).c_str());
}

DWORD CETWLogging::LogString(LPCWSTR file, LPCWSTR function, int line, DWORD level, LPCWSTR text) {
  LogStringEx(level, file, function, line, text);
  return ERROR_SUCCESS;
}

// Information level always passes, even under a higher severity.
bool CETWLogging::IsLevelEnabled(DWORD level) { return level >= m_severity || level == kLevelInformation; }

void CETWLogging::SetSeverity(DWORD level) { m_severity = std::clamp(level, kLevelNormal, kLevelMax); }

DWORD CETWLogging::LogStringEx(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR text) {
  return LogEx(level, file, function, line, u"%s", plat::MakeFormatArgs(text));
}

DWORD CETWLogging::LogEx(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format,
                         plat::FormatArgs args) {
  return LogV(level, file, function, line, format, args);
}

DWORD CETWLogging::LogV(DWORD level, LPCWSTR file, LPCWSTR function, int line, LPCWSTR format,
                        plat::FormatArgs args) {
  if (format == nullptr) return ERROR_INVALID_PARAMETER;
  if (!m_enabled || !IsLevelEnabled(level)) return ERROR_SUCCESS;
  // Without a trace session the system drops the event: it is neither formatted nor
  // encoded, which keeps the lines of hot paths (a decision per connection) cheap.
  if (m_sessionHandle.load() == 0) return ERROR_SUCCESS;

  // The text; a cut one keeps its terminator, which is converted with it.
  WCHAR text[kMessageCapacity];
  const std::ptrdiff_t length = plat::FormatTo(text, kMessageCapacity, format, args);
  int units = 0;
  // A cut text converts the whole buffer, its forced terminator included, so the UTF-8 form ends
  // with a zero byte.
  if (length >= static_cast<std::ptrdiff_t>(kMessageCapacity)) {
    text[kMessageCapacity - 1] = 0;
    units = static_cast<int>(kMessageCapacity);
  } else if (length > 0) {
    units = static_cast<int>(length);
  }

  // Its UTF-8 form in the buffer's free tail when it fits there.
  const int utf8Length = units == 0 ? 0 : WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  // The wide text uses units characters, leaving (capacity - units) * 2 bytes for the UTF-8 form;
  // a 10-unit text leaves 2 * capacity - 20 bytes, and a longer UTF-8 form goes to a separate
  // string.
  char* tail = reinterpret_cast<char*>(text + units);
  const auto tailBytes = static_cast<int>((kMessageCapacity - static_cast<std::size_t>(units)) * sizeof(WCHAR));
  std::string separate;
  char* utf8 = tail;
  if (utf8Length > tailBytes) {
    separate.resize(static_cast<std::size_t>(utf8Length));
    utf8 = separate.data();
  }
  if (utf8Length > 0) WideCharToMultiByte(CP_UTF8, 0, text, units, utf8, utf8Length, nullptr, nullptr);

  LogRecord record;
  FillRecordHeader(file, function, line, record);
  record.messageLength = static_cast<ULONGLONG>(utf8Length);
  EventRecordBuffer encoded;
  encoded.Encode(record);

  LogEvent event;
  event.header.Size = sizeof event;
  event.header.Flags = WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_MOF_PTR;
  event.header.Class.Type = kEventClassType;
  event.header.Class.Version = kEventClassVersion;
  const DWORD mapped = MapLevel(level);
  // Levels that the mapping puts outside 1 to 5 are sent at information level.
  event.header.Class.Level = static_cast<UCHAR>(mapped >= 1 && mapped <= 5 ? mapped : kLevelInformation);
  event.header.Guid = m_eventClassId;
  event.fields[0] = {AddressOf(encoded.Data()), static_cast<ULONG>(encoded.Size()), 0};
  event.fields[1] = {AddressOf(utf8), static_cast<ULONG>(utf8Length), 0};
  // The fields point into this frame's buffers, so the event is sent before they go out of scope.
  TraceEvent(m_sessionHandle, &event.header);
  return ERROR_SUCCESS;
}

ULONG CETWLogging::ControlCallbackThunk(WMIDPREQUESTCODE request, PVOID context, ULONG*, PVOID buffer) {
  return static_cast<CETWLogging*>(context)->ControlCallback(request, buffer);
}

ULONG CETWLogging::ControlCallback(WMIDPREQUESTCODE request, PVOID buffer) {
  switch (request) {
    case WMI_ENABLE_EVENTS: {
      const TRACEHANDLE session = GetTraceLoggerHandle(buffer);
      if (session == kInvalidTraceHandle) return GetLastError();
      const TRACEHANDLE remembered = m_sessionHandle;
      // Only the first session is served; another session's enable is acknowledged and ignored
      // until the first one disables.
      if (remembered != 0 && remembered != session) return ERROR_SUCCESS;  // one session only
      m_sessionHandle = session;
      if (m_listener) {
        const UCHAR level = GetTraceEnableLevel(session);
        // A zero level is returned as a failure, with the session handle already stored.
        if (level == 0) return GetLastError();
        m_listener->OnConfigurationChanged(true, level, GetTraceEnableFlags(session));
      }
      return ERROR_SUCCESS;
    }
    case WMI_DISABLE_EVENTS: {
      if (m_listener) m_listener->OnConfigurationChanged(false, m_severity, 0);
      TRACEHANDLE session = GetTraceLoggerHandle(buffer);
      // Clears the handle only when it belongs to the disabling session.
      m_sessionHandle.compare_exchange_strong(session, 0);
      return ERROR_SUCCESS;
    }
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

void CETWLogging::GetModuleName(std::u16string& name, HMODULE module, bool stripExtension) {
  const std::u16string path = Fennrock::GetModuleFileName(module);
  const auto slash = path.rfind(u'\\');
  name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  if (const auto dot = name.rfind(u'.'); stripExtension && dot != std::u16string::npos) name.resize(dot);
}

void CETWLogging::BuildComponentName() {
  m_component = m_moduleName.empty() ? m_group : m_group + u"\\" + m_moduleName;
}

ULONG CETWLogging::Unregister() {
  std::lock_guard guard(m_registrationLock);
  if (m_registrationHandle == 0) return ERROR_SUCCESS;
  const ULONG result = UnregisterTraceGuids(m_registrationHandle);
  m_registrationHandle = 0;
  m_started = false;
  return result;
}

void CETWLogging::Withdraw() {
  {
    std::lock_guard guard(m_registrationLock);
    // Set under the lock before unregistering, so an EnsureStarted running at the same time cannot
    // register anew.
    m_withdrawn = true;
  }
  Unregister();
}

ULONG CETWLogging::Shutdown() {
  SetEnabled(false);
  return Unregister();
}

void CETWLogging::FillRecordHeader(LPCWSTR file, LPCWSTR function, int line, LogRecord& record) const {
  record.processId = m_processId;
  record.threadId = GetCurrentThreadId();
  record.processImage = m_processImage;
  record.file = file != nullptr ? file : u"";
  record.function = function != nullptr ? function : u"";
  record.line = line;
  // The logging module is filled in only when the record does not already carry one.
  if (record.loggingModule.empty()) record.loggingModule = m_loggingModule;
  record.loggingModuleVersion = m_loggingModuleVersion;
  record.group = m_group;
}

}  // namespace ETWLogging
