// Classic (MOF) event tracing: providers register with a control callback, trace
// sessions enable them with a level and flags, and providers write events to the
// enabling session.
//
// Sessions and providers are those of this process. A session writes every event to its
// trace file at once (nothing is buffered), so the file can be read while the session
// runs. The logger handle that a session hands to a provider (the HistoricalContext of
// the WNODE_HEADER given to the control callback) carries, as at home, the session's
// logger id in bits 0-15, the enable level in bits 16-23 and the enable flags in bits
// 32-63; GetTraceEnableLevel and GetTraceEnableFlags read them from there, and a new
// enable call of the same session with other values hands out another handle.
//
// Enabling and disabling call the provider's control callback on the calling thread;
// so does a registration for every running session that has already enabled the
// provider. After UnregisterTraceGuids returns, the callback is not called again.
//
// Trace file (little-endian, written byte by byte):
//   file header, 24 bytes
//      0  8  "PTXTRACE"
//      8  4  format version, 1
//     12  4  size of this header, 24
//     16  8  the session's start time (FILETIME ticks)
//   then one record per event:
//      0  4  size of the record, these four bytes included
//      4  2  EVENT_TRACE_HEADER.Size as the writer gave it
//      6  1  HeaderType   7  1  MarkerFlags
//      8  1  Class.Type   9  1  Class.Level   10  2  Class.Version
//     12  4  thread id    16  4  process id (of the writer)
//     20  8  time stamp (FILETIME ticks)
//     28 16  the event's GUID (Windows layout; through GuidPtr with WNODE_FLAG_USE_GUID_PTR)
//     44  4  Flags as the writer gave them
//     48  4  number n of data fields
//     52     n times: 4 bytes length L, then L bytes of data
//   With WNODE_FLAG_USE_MOF_PTR the fields are the MOF_FIELDs that follow the header in
//   memory ((Size - 48) / 16 of them, at most MAX_MOF_FIELDS); otherwise the one field is
//   the Size - 48 bytes that follow the header.
#pragma once

#include <win32/base/guid.h>
#include <win32/base/types.h>
#include <wmistr.h>

using TRACEHANDLE = ULONG64;
using PTRACEHANDLE = TRACEHANDLE*;

#define MAX_MOF_FIELDS 16

#define EVENT_TRACE_TYPE_INFO 0x00

#define TRACE_LEVEL_NONE 0
#define TRACE_LEVEL_CRITICAL 1
#define TRACE_LEVEL_ERROR 2
#define TRACE_LEVEL_WARNING 3
#define TRACE_LEVEL_INFORMATION 4
#define TRACE_LEVEL_VERBOSE 5

#define EVENT_TRACE_FILE_MODE_NONE 0x00000000
#define EVENT_TRACE_FILE_MODE_SEQUENTIAL 0x00000001

#define EVENT_TRACE_CONTROL_QUERY 0
#define EVENT_TRACE_CONTROL_STOP 1

enum WMIDPREQUESTCODE {
  WMI_GET_ALL_DATA = 0,
  WMI_GET_SINGLE_INSTANCE = 1,
  WMI_SET_SINGLE_INSTANCE = 2,
  WMI_SET_SINGLE_ITEM = 3,
  WMI_ENABLE_EVENTS = 4,
  WMI_DISABLE_EVENTS = 5,
  WMI_ENABLE_COLLECTION = 6,
  WMI_DISABLE_COLLECTION = 7,
  WMI_REGINFO = 8,
  WMI_EXECUTE_METHOD = 9,
};

// The provider's control callback: `buffer` is a WNODE_HEADER.
using WMIDPREQUEST = ULONG (*)(WMIDPREQUESTCODE requestCode, PVOID context, ULONG* bufferSize, PVOID buffer);

struct TRACE_GUID_REGISTRATION {
  const GUID* Guid;
  HANDLE RegHandle;
};
using PTRACE_GUID_REGISTRATION = TRACE_GUID_REGISTRATION*;

struct EVENT_TRACE_HEADER {
  USHORT Size;  // of the header and what the writer passes with it
  union {
    USHORT FieldTypeFlags;
    struct {
      UCHAR HeaderType;
      UCHAR MarkerFlags;
    };
  };
  union {
    ULONG Version;
    struct {
      UCHAR Type;
      UCHAR Level;
      USHORT Version;
    } Class;
  };
  ULONG ThreadId;
  ULONG ProcessId;
  LARGE_INTEGER TimeStamp;
  union {
    GUID Guid;
    ULONGLONG GuidPtr;
  };
  union {
    struct {
      ULONG KernelTime;
      ULONG UserTime;
    };
    ULONG64 ProcessorTime;
    struct {
      ULONG ClientContext;
      ULONG Flags;
    };
  };
};
using PEVENT_TRACE_HEADER = EVENT_TRACE_HEADER*;
static_assert(sizeof(EVENT_TRACE_HEADER) == 48);

struct MOF_FIELD {
  ULONG64 DataPtr;
  ULONG Length;
  ULONG DataType;
};
using PMOF_FIELD = MOF_FIELD*;
static_assert(sizeof(MOF_FIELD) == 16);

// The caller allocates the structure with room for the session's name and file name
// after it and gives their offsets; Wnode.BufferSize is the size of the whole block.
struct EVENT_TRACE_PROPERTIES {
  WNODE_HEADER Wnode;
  ULONG BufferSize;
  ULONG MinimumBuffers;
  ULONG MaximumBuffers;
  ULONG MaximumFileSize;
  ULONG LogFileMode;
  ULONG FlushTimer;
  ULONG EnableFlags;
  LONG AgeLimit;
  ULONG NumberOfBuffers;
  ULONG FreeBuffers;
  ULONG EventsLost;
  ULONG BuffersWritten;
  ULONG LogBuffersLost;
  ULONG RealTimeBuffersLost;
  HANDLE LoggerThreadId;
  ULONG LogFileNameOffset;
  ULONG LoggerNameOffset;
};
using PEVENT_TRACE_PROPERTIES = EVENT_TRACE_PROPERTIES*;

// ---- providers ----------------------------------------------------------------------
// ERROR_INVALID_PARAMETER without a callback, control GUID or handle out.
ULONG RegisterTraceGuidsW(WMIDPREQUEST requestAddress, PVOID requestContext, const GUID* controlGuid, ULONG guidCount,
                          PTRACE_GUID_REGISTRATION traceGuidReg, LPCWSTR mofImagePath, LPCWSTR mofResourceName,
                          PTRACEHANDLE registrationHandle);
ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle);
// The logger handle of the WNODE_HEADER a control callback was given; INVALID_HANDLE_VALUE
// (as a TRACEHANDLE) with ERROR_INVALID_HANDLE when no running session has that logger id.
TRACEHANDLE GetTraceLoggerHandle(PVOID buffer);
// 0 with ERROR_INVALID_HANDLE for a handle of no running session; the last error is 0
// otherwise.
UCHAR GetTraceEnableLevel(TRACEHANDLE loggerHandle);
ULONG GetTraceEnableFlags(TRACEHANDLE loggerHandle);
// Writes one event to the session of the logger handle: ERROR_INVALID_HANDLE when none
// runs, ERROR_INVALID_PARAMETER for a missing or malformed header, ERROR_ARITHMETIC_OVERFLOW
// for an event whose record would pass 64 KiB.
ULONG TraceEvent(TRACEHANDLE loggerHandle, PEVENT_TRACE_HEADER eventTrace);

// ---- controllers --------------------------------------------------------------------
// Starts a session writing to a new trace file (LogFileMode 0 or
// EVENT_TRACE_FILE_MODE_SEQUENTIAL; other modes are ERROR_NOT_SUPPORTED). A session of
// that name already running is ERROR_ALREADY_EXISTS; a name or file name missing from the
// block is ERROR_INVALID_PARAMETER; the file's own failure (a missing folder, say) is
// returned as it is.
ULONG StartTraceW(PTRACEHANDLE sessionHandle, LPCWSTR sessionName, PEVENT_TRACE_PROPERTIES properties);
// EVENT_TRACE_CONTROL_QUERY or EVENT_TRACE_CONTROL_STOP of the session given by handle,
// else by name; ERROR_WMI_INSTANCE_NOT_FOUND when none runs. Stopping disables every
// provider the session enabled (WMI_DISABLE_EVENTS) and closes its file.
ULONG ControlTraceW(TRACEHANDLE sessionHandle, LPCWSTR sessionName, PEVENT_TRACE_PROPERTIES properties,
                    ULONG controlCode);
ULONG StopTraceW(TRACEHANDLE sessionHandle, LPCWSTR sessionName, PEVENT_TRACE_PROPERTIES properties);
// Enables (enable non-zero) or disables a provider for a session. A registered provider's
// callback is called at once with WMI_ENABLE_EVENTS or WMI_DISABLE_EVENTS.
ULONG EnableTrace(ULONG enable, ULONG enableFlag, ULONG enableLevel, const GUID* controlGuid,
                  TRACEHANDLE sessionHandle);
