/*
 * Implements the trace path. The macros call TraceWanted to test the handle's level for an area,
 * and TraceRecord or TraceFunction then format the message under the process-wide trace lock and
 * pass it to sq_log_write. sq_log_write may add a prefix and hands the text to the installed log
 * function or to standard output. Two static buffers hold the message and the record, so every
 * formatting step must run with the trace lock held.
 */
#include "reputation/sdk/api/sq_trace.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/threads/drel_thread.h"
#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_library.h"

namespace sqsdk {
namespace {

// Used only while the trace lock is held.
char messageText[kTraceTextSize];
char recordText[kTraceTextSize];

std::int32_t LevelFor(const sq_handle& handle, std::uint32_t area) {
  // An area at or past kTraceAreaCount reads as level 0, so every record of level 1 or higher is
  // refused for it.
  return area < kTraceAreaCount ? handle.traceLevels[area].load(std::memory_order_relaxed) : 0;
}

void FormatMessage(const char* format, va_list arguments) {
  // On a formatting error the message becomes empty instead of keeping the text of an earlier
  // record.
  if (Drel_VSNPrintf(messageText, sizeof messageText, format, arguments) < 0) messageText[0] = '\0';
}

// The current time as ctime text without its newline, or "??".
void TimeText(char (&text)[32]) {
  Drel_TimeVal now{};
  Drel_GetTimeOfDay(&now, nullptr);
  const std::time_t seconds = now.seconds;
  if (ctime_r(&seconds, text) == nullptr || text[0] == '\0') {
    Drel_StrNCpy(text, "??", sizeof text);
    return;
  }
  // ctime_r ends its text with a newline, which is removed here. The empty case was caught above,
  // so strlen - 1 cannot go below zero.
  text[std::strlen(text) - 1] = '\0';
  if (text[0] == '\0') Drel_StrNCpy(text, "??", sizeof text);
}

void Deliver(const sq_handle* handle, std::uint32_t level, std::uint32_t area, const char* tag, const char* file,
             int line, const char* format, va_list arguments) {
  Drel_Mutex* lock = TraceLock();
  // Without a lock, outside SQ_Init .. SQ_Cleanup, the record is dropped before any formatting.
  if (lock == nullptr) return;
  drel::MutexGuard guard(lock);
  FormatMessage(format, arguments);
  sq_log_write(handle, level, area, tag, file, line, messageText);
}

void DefaultLogSink(std::uint32_t, std::uint32_t, const char* text) { std::printf("%s\n", text); }

}  // namespace

bool TraceWanted(const sq_handle* handle, std::uint32_t level, std::uint32_t area) noexcept {
  // With the area set to 15, an INFO record (15) passes and a FUNCTION record (16) does not.
  return handle != nullptr && handle->magic == kHandleMagic && LevelFor(*handle, area) >= static_cast<std::int32_t>(level);
}

void TraceRecord(const sq_handle* handle, std::uint32_t level, std::uint32_t area, const char* tag, const char* file,
                 int line, const char* format, ...) noexcept {
  va_list arguments;
  va_start(arguments, format);
  Deliver(handle, level, area, tag, file, line, format, arguments);
  va_end(arguments);
}

void TraceFunction(const sq_handle* handle, std::uint32_t area, const char* function, const char* suffix,
                   const char* file, int line, const char* format, ...) noexcept {
  char tag[kTagSize];
  Drel_SNPrintf(tag, sizeof tag, "%s-%s", function, suffix);
  va_list arguments;
  va_start(arguments, format);
  Deliver(handle, SQ_LOG_FUNCTION, area, tag, file, line, format, arguments);
  va_end(arguments);
}

int TraceExit(const sq_handle* handle, std::uint32_t area, const char* function, int result) noexcept {
  // The file and line in this exit record are those of this function; only the tag names the
  // caller's function.
  if (TraceWanted(handle, SQ_LOG_FUNCTION, area))
    TraceFunction(handle, area, function, "EXIT", SQ_SOURCE_FILE, __LINE__, "Returning %d", result);
  return result;
}

int TraceFailure(const sq_handle* handle, std::uint32_t area, const char* function, const char* message,
                 int result) noexcept {
  if (TraceWanted(handle, SQ_LOG_ERROR, area))
    TraceRecord(handle, SQ_LOG_ERROR, area, function, SQ_SOURCE_FILE, __LINE__, "%s", message);
  return TraceExit(handle, area, function, result);
}

}  // namespace sqsdk

using namespace sqsdk;

extern "C" {

// Writes into the same static buffer that Deliver uses, so the returned text is overwritten by the
// next record.
char* sq_log_format(const char* format, ...) noexcept {
  va_list arguments;
  va_start(arguments, format);
  FormatMessage(format, arguments);
  va_end(arguments);
  return messageText;
}

void sq_log_write(const sq_handle* handle, uint32_t level, uint32_t area, const char* tag, const char* file, int line,
                  const char* message) noexcept {
  if (handle == nullptr || message == nullptr) return;
  const char* text = message;
  // The decoration follows the handle's level for the area, not the record's level. With the area
  // at 6 or higher, every record gets the time|thread|tag|file|line| prefix.
  if (LevelFor(*handle, area) >= kDecoratedLevel) {
    char time[32];
    TimeText(time);
    Drel_SNPrintf(recordText, sizeof recordText, "%s|0x%lx|%s|%s|%d| %s", time, Drel_ThreadSelfId(), tag ? tag : "",
                  file ? file : "", line, message);
    text = recordText;
  }
  const sq_log_function function = handle->logFunction.load();
  (function != nullptr ? function : DefaultLogSink)(level, area, text);
}

}  // extern "C"
