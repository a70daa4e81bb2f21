// The SDK's trace path: a level per area in each handle, a record formatter and the log
// function the client installs. All records of the process pass through one trace lock.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "reputation/sdk/base/drel_api.h"
#include "reputation/sdk/api/sq_sdk.h"

namespace sqsdk {

// Trace areas: the module that emits a record.
inline constexpr std::uint32_t kAreaCustomSites = 0x1;
inline constexpr std::uint32_t kAreaCustomSearchKeywords = 0x2;
inline constexpr std::uint32_t kAreaUrlPatterns = 0x4;
inline constexpr std::uint32_t kAreaDatabaseDownload = 0x8;
inline constexpr std::uint32_t kAreaDatabase = 0x10;
inline constexpr std::uint32_t kAreaUrlRating = 0x20;
inline constexpr std::uint32_t kAreaTrace = 0x40;
inline constexpr std::uint32_t kAreaUrlObject = 0x80;
inline constexpr std::uint32_t kAreaCategories = 0x100;
inline constexpr std::uint32_t kAreaHandle = 0x200;
inline constexpr std::uint32_t kAreaAttributes = 0x400;
inline constexpr std::uint32_t kAreaDns = 0x800;
inline constexpr std::uint32_t kAreaTransport = 0x1000;
inline constexpr std::uint32_t kAreaNetManager = 0x4000;
inline constexpr std::uint32_t kAreaMessageRating = 0x8000;
inline constexpr std::uint32_t kAreaConnectionRating = 0x10000;
inline constexpr std::uint32_t kAreaIpSpamRating = 0x20000;

// Records from this level up carry the time, thread, tag, source file and line.
inline constexpr std::int32_t kDecoratedLevel = 6;
inline constexpr std::size_t kTraceTextSize = 4096;
inline constexpr std::size_t kTagSize = 200;

// Whether a record of `level` in `area` is produced: the handle carries its magic and its
// level for the area is at least `level`. Costs one table read.
bool TraceWanted(const sq_handle* handle, std::uint32_t level, std::uint32_t area) noexcept;

// Formats and delivers one record under the trace lock (nothing outside SQ_Init ..
// SQ_Cleanup). Callers test TraceWanted first (the macros below do).
void TraceRecord(const sq_handle* handle, std::uint32_t level, std::uint32_t area, const char* tag, const char* file,
                 int line, const char* format, ...) noexcept DREL_PRINTF(7, 8);

// An entry or exit record at level 16: the tag is the function's name, a dash and the
// suffix ("ENTER" or "EXIT").
void TraceFunction(const sq_handle* handle, std::uint32_t area, const char* function, const char* suffix,
                   const char* file, int line, const char* format, ...) noexcept DREL_PRINTF(7, 8);

// The exit record "Returning <result>" of `function`; returns `result`.
int TraceExit(const sq_handle* handle, std::uint32_t area, const char* function, int result) noexcept;
// An error record (level 3) of `function` with `message`, then its exit record; returns
// `result`.
int TraceFailure(const sq_handle* handle, std::uint32_t area, const char* function, const char* message,
                 int result) noexcept;

}  // namespace sqsdk

extern "C" {
// Formats into the process-wide message buffer (cut to 4,095 characters) and returns it.
// The caller holds the trace lock.
char* sq_log_format(const char* format, ...) noexcept DREL_PRINTF(1, 2);
// Builds one record from the message and hands it to the handle's log function. The caller
// holds the trace lock.
void sq_log_write(const sq_handle* handle, uint32_t level, uint32_t area, const char* tag, const char* file, int line,
                  const char* message) noexcept;
}

#ifdef __FILE_NAME__
#define SQ_SOURCE_FILE __FILE_NAME__
#else
#define SQ_SOURCE_FILE __FILE__
#endif

#define SQ_TRACE(handle, level, area, ...)                                                        \
  do {                                                                                            \
    if (::sqsdk::TraceWanted((handle), (level), (area)))                                          \
      ::sqsdk::TraceRecord((handle), (level), (area), __func__, SQ_SOURCE_FILE, __LINE__, __VA_ARGS__); \
  } while (0)

#define SQ_TRACE_ENTER(handle, area, ...)                                                   \
  do {                                                                                      \
    if (::sqsdk::TraceWanted((handle), SQ_LOG_FUNCTION, (area)))                            \
      ::sqsdk::TraceFunction((handle), (area), __func__, "ENTER", SQ_SOURCE_FILE, __LINE__, __VA_ARGS__); \
  } while (0)

#define SQ_TRACE_EXIT(handle, area, ...)                                                   \
  do {                                                                                     \
    if (::sqsdk::TraceWanted((handle), SQ_LOG_FUNCTION, (area)))                           \
      ::sqsdk::TraceFunction((handle), (area), __func__, "EXIT", SQ_SOURCE_FILE, __LINE__, __VA_ARGS__); \
  } while (0)
