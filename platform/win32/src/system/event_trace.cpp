/*
 * Keeps event tracing sessions and provider registrations in one process-wide state. StartTraceW
 * opens a session's log file and assigns it a logger id. EnableTrace records the level and flags
 * at which a session wants a provider and notifies that provider's registrations through their
 * control callbacks. TraceEvent encodes a record and appends it to the session's file. Providers
 * receive a logger handle that packs the id, level and flags; the Get functions unpack it. Calls
 * are gathered under the state lock and delivered after it is released, while the callbacks lock
 * is still held.
 */
#include <evntrace.h>
#include <win32/text/casefold.h>
#include <win32/base/no_destructor.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "system/event_trace_record.h"

namespace {

constexpr TRACEHANDLE kInvalidTraceHandle = static_cast<TRACEHANDLE>(~ULONG64{0});

// The logger id sits in the low 16 bits of any handle, so a bare session id and a packed logger
// handle find the same session.
USHORT LoggerIdOf(TRACEHANDLE handle) { return static_cast<USHORT>(handle & 0xFFFF); }

// The handle a session hands to a provider: logger id, level and flags.
TRACEHANDLE LoggerHandle(USHORT loggerId, UCHAR level, ULONG flags) {
  // For example, id 3, level 4 and flags 0x10 give 0x0000001000040003; bits 24 to 31 stay zero.
  return TRACEHANDLE{loggerId} | (TRACEHANDLE{level} << 16) | (TRACEHANDLE{flags} << 32);
}

struct Enabled {
  GUID provider;
  UCHAR level;
  ULONG flags;
};

// Held by shared_ptr, so a TraceEvent that found the session before it stopped can still lock
// fileLock. The file is closed either by the stop or, when the session is dropped first, by the
// destructor.
struct Session {
  USHORT loggerId = 0;
  std::u16string name;
  std::vector<Enabled> enabled;  // guarded by the state's lock
  std::mutex fileLock;
  HANDLE file = INVALID_HANDLE_VALUE;  // guarded by fileLock; closed when the session stops

  ~Session() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

struct Registration {
  GUID control;
  WMIDPREQUEST callback;
  PVOID context;
};

// A control callback to make, with the handle it carries.
struct Call {
  TRACEHANDLE registration;
  WMIDPREQUESTCODE code;
  TRACEHANDLE logger;
};

struct TraceState {
  // Held while callbacks run and while a provider unregisters, so that no callback
  // outlives its registration. Taken before `lock`, never while holding it.
  std::recursive_mutex callbacks;
  std::mutex lock;
  std::map<USHORT, std::shared_ptr<Session>> sessions;
  std::map<TRACEHANDLE, Registration> registrations;
  // Incremented only, so registration handles start at 1 and are not reused within the process.
  USHORT lastLoggerId = 0;
  TRACEHANDLE lastRegistration = 0;
};

TraceState& Traces() {
  static plat::NoDestructor<TraceState> state;
  return state.get();
}

// The caller holds lock.
std::shared_ptr<Session> FindSessionLocked(TraceState& s, TRACEHANDLE handle) {
  const auto it = s.sessions.find(LoggerIdOf(handle));
  return it == s.sessions.end() ? nullptr : it->second;
}

std::shared_ptr<Session> FindSession(TRACEHANDLE handle) {
  auto& s = Traces();
  std::lock_guard guard(s.lock);
  return FindSessionLocked(s, handle);
}

// Whether a logger handle names a running session; the last error says so too.
bool IsRunningLogger(TRACEHANDLE handle) {
  // Id 0 never names a session, because NextLoggerIdLocked skips it.
  const bool running = LoggerIdOf(handle) != 0 && FindSession(handle) != nullptr;
  SetLastError(running ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
  return running;
}

// Calls for every registration of `provider`.
void AddCalls(TraceState& s, const GUID& provider, WMIDPREQUESTCODE code, TRACEHANDLE logger,
              std::vector<Call>& calls) {
  // Calls follow the registrations map's key order, that is, registration order.
  for (const auto& [handle, registration] : s.registrations)
    if (registration.control == provider) calls.push_back({handle, code, logger});
}

// Makes the calls whose registrations still exist; the caller holds `callbacks`.
void Deliver(TraceState& s, const std::vector<Call>& calls) {
  for (const auto& call : calls) {
    // The registration is looked up again and copied under the lock, so one removed after the list
    // was built is skipped. The callback itself runs without lock, so it may call functions here
    // that take lock.
    Registration registration;
    {
      std::lock_guard guard(s.lock);
      const auto it = s.registrations.find(call.registration);
      if (it == s.registrations.end()) continue;
      registration = it->second;
    }
    WNODE_HEADER node{};
    node.BufferSize = sizeof node;
    // HistoricalContext carries the logger handle, which GetTraceLoggerHandle reads back from this
    // node.
    node.HistoricalContext = call.logger;
    node.Guid = registration.control;
    node.Flags = WNODE_FLAG_TRACED_GUID;
    ULONG size = sizeof node;
    registration.callback(call.code, registration.context, &size, &node);
  }
}

std::uint64_t TraceNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // The FILETIME halves joined into one 64-bit count.
  return (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

ULONG WriteAll(HANDLE file, const std::vector<std::uint8_t>& bytes) {
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return GetLastError();
  return ERROR_SUCCESS;
}

// A text of the properties block at `offset`, terminated within the block.
const WCHAR* TextInBlock(const EVENT_TRACE_PROPERTIES& properties, ULONG offset) {
  const ULONG size = properties.Wnode.BufferSize;
  // The offset must lie past the fixed structure, inside the block, and on a WCHAR boundary.
  if (offset < sizeof(EVENT_TRACE_PROPERTIES) || offset >= size || offset % 2 != 0) return nullptr;
  const auto* text = reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(&properties) + offset);
  // Both bytes of each character must lie inside the block. For example, with size 0x80 and offset
  // 0x78, characters 0 to 3 are checked for the terminator.
  for (ULONG i = 0; offset + 2 * i + 1 < size; ++i)
    if (text[i] == 0) return text;
  return nullptr;
}

USHORT NextLoggerIdLocked(TraceState& s) {
  do {
    // Wraps from 0xFFFF back to 1, skipping 0 and any id still in use.
    s.lastLoggerId = static_cast<USHORT>(s.lastLoggerId == 0xFFFF ? 1 : s.lastLoggerId + 1);
  } while (s.sessions.contains(s.lastLoggerId));
  return s.lastLoggerId;
}

}  // namespace

ULONG RegisterTraceGuidsW(WMIDPREQUEST requestAddress, PVOID requestContext, const GUID* controlGuid, ULONG,
                          PTRACE_GUID_REGISTRATION, LPCWSTR, LPCWSTR, PTRACEHANDLE registrationHandle) {
  if (requestAddress == nullptr || controlGuid == nullptr || registrationHandle == nullptr)
    return ERROR_INVALID_PARAMETER;
  auto& s = Traces();
  // callbacks is taken before lock, in the order TraceState requires.
  std::lock_guard callbacks(s.callbacks);
  std::vector<Call> calls;
  {
    std::lock_guard guard(s.lock);
    const TRACEHANDLE handle = ++s.lastRegistration;
    s.registrations[handle] = {*controlGuid, requestAddress, requestContext};
    *registrationHandle = handle;
    // A new registration at once hears of every session that has already enabled its provider.
    for (const auto& [id, session] : s.sessions)
      for (const auto& enabled : session->enabled)
        if (enabled.provider == *controlGuid)
          calls.push_back({handle, WMI_ENABLE_EVENTS, LoggerHandle(id, enabled.level, enabled.flags)});
  }
  Deliver(s, calls);
  return ERROR_SUCCESS;
}

ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle) {
  auto& s = Traces();
  // Waits for any delivery in progress, so no callback of this registration runs after it returns.
  std::lock_guard callbacks(s.callbacks);
  std::lock_guard guard(s.lock);
  return s.registrations.erase(registrationHandle) == 1 ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

TRACEHANDLE GetTraceLoggerHandle(PVOID buffer) {
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidTraceHandle;
  }
  // buffer is read as the WNODE_HEADER that Deliver passed to the control callback.
  const TRACEHANDLE handle = static_cast<const WNODE_HEADER*>(buffer)->HistoricalContext;
  return IsRunningLogger(handle) ? handle : kInvalidTraceHandle;
}

UCHAR GetTraceEnableLevel(TRACEHANDLE loggerHandle) {
  // The level sits in bits 16 to 23 of the logger handle.
  return IsRunningLogger(loggerHandle) ? static_cast<UCHAR>(loggerHandle >> 16) : 0;
}

ULONG GetTraceEnableFlags(TRACEHANDLE loggerHandle) {
  // The flags sit in the high 32 bits of the logger handle.
  return IsRunningLogger(loggerHandle) ? static_cast<ULONG>(loggerHandle >> 32) : 0;
}

ULONG TraceEvent(TRACEHANDLE loggerHandle, PEVENT_TRACE_HEADER eventTrace) {
  if (eventTrace == nullptr) return ERROR_INVALID_PARAMETER;
  // Only the id part of the handle is used to find the session; level and flags do not filter
  // which events are written.
  const auto session = LoggerIdOf(loggerHandle) == 0 ? nullptr : FindSession(loggerHandle);
  if (session == nullptr) return ERROR_INVALID_HANDLE;
  std::vector<std::uint8_t> record;
  if (!plat::detail::EncodeTraceEvent(*eventTrace, GetCurrentThreadId(), GetCurrentProcessId(), TraceNow(), record))
    return ERROR_INVALID_PARAMETER;
  // An encoded record larger than kMaxTraceRecordSize is refused without writing anything.
  if (record.size() > plat::detail::kMaxTraceRecordSize) return ERROR_ARITHMETIC_OVERFLOW;
  std::lock_guard guard(session->fileLock);
  // The session may have been stopped between FindSession and taking fileLock.
  if (session->file == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;  // stopped meanwhile
  return WriteAll(session->file, record);
}

ULONG StartTraceW(PTRACEHANDLE sessionHandle, LPCWSTR sessionName, PEVENT_TRACE_PROPERTIES properties) {
  if (sessionHandle == nullptr || sessionName == nullptr || *sessionName == 0 || properties == nullptr ||
      properties->Wnode.BufferSize < sizeof(EVENT_TRACE_PROPERTIES))
    return ERROR_INVALID_PARAMETER;
  // Only sequential file mode, or no mode at all, is accepted.
  if ((properties->LogFileMode & ~ULONG{EVENT_TRACE_FILE_MODE_SEQUENTIAL}) != 0) return ERROR_NOT_SUPPORTED;
  const WCHAR* fileName = TextInBlock(*properties, properties->LogFileNameOffset);
  if (fileName == nullptr || *fileName == 0) return ERROR_INVALID_PARAMETER;

  auto& s = Traces();
  // lock is held through the name check, CreateFileW and the insertion, so two starts with the
  // same name cannot both succeed.
  std::lock_guard guard(s.lock);
  for (const auto& [id, session] : s.sessions)
    if (plat::EqualsNoCase(session->name, sessionName)) return ERROR_ALREADY_EXISTS;
  auto session = std::make_shared<Session>();
  session->name = sessionName;
  session->file =
      CreateFileW(fileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (session->file == INVALID_HANDLE_VALUE) return GetLastError();
  // On a failed header write the session is dropped before it is registered, and its destructor
  // closes the file.
  if (const ULONG error = WriteAll(session->file, plat::detail::TraceFileHeader(TraceNow())); error != ERROR_SUCCESS)
    return error;
  // An id is assigned only once the file holds its header.
  session->loggerId = NextLoggerIdLocked(s);
  s.sessions[session->loggerId] = session;
  *sessionHandle = session->loggerId;
  // The session handle is just the logger id, and the same id is reported back in the properties.
  properties->Wnode.HistoricalContext = session->loggerId;
  return ERROR_SUCCESS;
}

ULONG ControlTraceW(TRACEHANDLE sessionHandle, LPCWSTR sessionName, PEVENT_TRACE_PROPERTIES properties,
                    ULONG controlCode) {
  if (properties == nullptr) return ERROR_INVALID_PARAMETER;
  if (controlCode != EVENT_TRACE_CONTROL_QUERY && controlCode != EVENT_TRACE_CONTROL_STOP) return ERROR_NOT_SUPPORTED;
  auto& s = Traces();
  std::lock_guard callbacks(s.callbacks);
  std::shared_ptr<Session> session;
  std::vector<Call> calls;
  {
    std::lock_guard guard(s.lock);
    // A nonzero handle takes precedence; the name is used only when the handle is 0.
    if (sessionHandle != 0) {
      session = FindSessionLocked(s, sessionHandle);
    } else if (sessionName != nullptr) {
      for (const auto& [id, candidate] : s.sessions)
        if (plat::EqualsNoCase(candidate->name, sessionName)) session = candidate;
    }
    if (session == nullptr) return ERROR_WMI_INSTANCE_NOT_FOUND;
    properties->Wnode.HistoricalContext = session->loggerId;
    // A query only reports the logger id and leaves the session running.
    if (controlCode == EVENT_TRACE_CONTROL_QUERY) return ERROR_SUCCESS;
    for (const auto& enabled : session->enabled)
      AddCalls(s, enabled.provider, WMI_DISABLE_EVENTS, LoggerHandle(session->loggerId, enabled.level, enabled.flags),
               calls);
  }
  // The providers hear of it while the session's handle is still valid.
  Deliver(s, calls);
  {
    std::lock_guard guard(s.lock);
    // Once erased, IsRunningLogger rejects this session's handles and TraceEvent can no longer
    // find it.
    s.sessions.erase(session->loggerId);
  }
  // Waits for any write in progress before closing the file.
  std::lock_guard guard(session->fileLock);
  CloseHandle(session->file);
  session->file = INVALID_HANDLE_VALUE;
  return ERROR_SUCCESS;
}

ULONG StopTraceW(TRACEHANDLE sessionHandle, LPCWSTR sessionName, PEVENT_TRACE_PROPERTIES properties) {
  return ControlTraceW(sessionHandle, sessionName, properties, EVENT_TRACE_CONTROL_STOP);
}

ULONG EnableTrace(ULONG enable, ULONG enableFlag, ULONG enableLevel, const GUID* controlGuid,
                  TRACEHANDLE sessionHandle) {
  if (controlGuid == nullptr || enableLevel > 0xFF) return ERROR_INVALID_PARAMETER;
  auto& s = Traces();
  std::lock_guard callbacks(s.callbacks);
  std::vector<Call> calls;
  {
    std::lock_guard guard(s.lock);
    // Only a bare logger id is accepted here; a packed logger handle, which is above 0xFFFF once
    // its level or flags are set, is rejected.
    const auto session = sessionHandle > 0xFFFF ? nullptr : FindSessionLocked(s, sessionHandle);
    if (session == nullptr) return ERROR_INVALID_HANDLE;
    auto& list = session->enabled;
    auto it = std::find_if(list.begin(), list.end(), [&](const Enabled& e) { return e.provider == *controlGuid; });
    if (enable != 0) {
      const Enabled wanted{*controlGuid, static_cast<UCHAR>(enableLevel), enableFlag};
      // Enabling a provider again replaces its level and flags and notifies its registrations
      // again.
      if (it == list.end())
        list.push_back(wanted);
      else
        *it = wanted;
      AddCalls(s, *controlGuid, WMI_ENABLE_EVENTS, LoggerHandle(session->loggerId, wanted.level, wanted.flags), calls);
    } else if (it != list.end()) {
      AddCalls(s, *controlGuid, WMI_DISABLE_EVENTS, LoggerHandle(session->loggerId, it->level, it->flags), calls);
      list.erase(it);
    }
  }
  Deliver(s, calls);
  return ERROR_SUCCESS;
}
