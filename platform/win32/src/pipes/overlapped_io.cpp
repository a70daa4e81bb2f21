// The results of overlapped operations, and their cancelling.
#include <win32/pipes/overlapped_io.h>

#include <win32/kernel/handle.h>
#include <win32/kernel/lasterror.h>
#include <win32/kernel/sync.h>
#include <winerror.h>

#include "kernel/stream_object.h"
#include "pipes/overlapped_status.h"

#include <atomic>
#include <utility>

namespace plat::detail {
namespace {

// The statuses of the outcomes operations here have, with their errors.
constexpr std::pair<ULONG_PTR, DWORD> kStatuses[] = {
    {0xC000014B, ERROR_BROKEN_PIPE},           // STATUS_PIPE_BROKEN
    {0xC0000120, ERROR_OPERATION_ABORTED},     // STATUS_CANCELLED
    {0xC00000B0, ERROR_PIPE_NOT_CONNECTED},    // STATUS_PIPE_DISCONNECTED
    {0xC0000022, ERROR_ACCESS_DENIED},         // STATUS_ACCESS_DENIED
    {0xC0000001, ERROR_GEN_FAILURE},           // STATUS_UNSUCCESSFUL
};
// The status used for any failure the table lacks; such an error reads back from
// GetOverlappedResult as ERROR_GEN_FAILURE.
constexpr ULONG_PTR kUnsuccessful = 0xC0000001;

// Internal is shared between the completing thread and threads that poll it, so it is accessed
// here only atomically.
std::atomic_ref<ULONG_PTR> InternalOf(LPOVERLAPPED overlapped) { return std::atomic_ref<ULONG_PTR>(overlapped->Internal); }

}  // namespace

void ReportPending(LPOVERLAPPED overlapped) {
  overlapped->InternalHigh = 0;
  InternalOf(overlapped).store(STATUS_PENDING, std::memory_order_release);
}

// ERROR_SUCCESS gives 0, a listed error gives its status, and any other error gives the generic
// failure status.
void ReportOutcome(LPOVERLAPPED overlapped, DWORD error, DWORD bytes) {
  ULONG_PTR status = error == ERROR_SUCCESS ? 0 : kUnsuccessful;
  for (const auto& [known, itsError] : kStatuses)
    if (itsError == error) status = known;
  overlapped->InternalHigh = bytes;
  InternalOf(overlapped).store(status, std::memory_order_release);
}

DWORD ErrorOfStatus(ULONG_PTR status) {
  if (status == 0) return ERROR_SUCCESS;
  for (const auto& [known, error] : kStatuses)
    if (known == status) return error;
  return ERROR_GEN_FAILURE;
}

}  // namespace plat::detail

ULONG_PTR plat::OverlappedStatus(const OVERLAPPED* overlapped) {
  // Written by the thread that completes the operation; read without a lock.
  return std::atomic_ref<ULONG_PTR>(const_cast<OVERLAPPED*>(overlapped)->Internal).load(std::memory_order_acquire);
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
  if (!plat::LookupHandle(file)) return plat::FailWith(ERROR_INVALID_HANDLE);
  if (overlapped == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  // A pending operation either fails at once with ERROR_IO_INCOMPLETE or, with `wait`, blocks on
  // hEvent; waiting needs an event, and an event set while the status is still pending gives
  // ERROR_IO_INCOMPLETE.
  if (plat::OverlappedStatus(overlapped) == STATUS_PENDING) {
    if (!wait) return plat::FailWith(ERROR_IO_INCOMPLETE);
    if (overlapped->hEvent == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
    if (WaitForSingleObject(overlapped->hEvent, INFINITE) == WAIT_FAILED) return FALSE;
    if (plat::OverlappedStatus(overlapped) == STATUS_PENDING) return plat::FailWith(ERROR_IO_INCOMPLETE);
  }
  const DWORD error = plat::detail::ErrorOfStatus(plat::OverlappedStatus(overlapped));
  // The byte count is written even when the operation failed.
  if (bytesTransferred != nullptr) *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
  return error == ERROR_SUCCESS ? TRUE : plat::FailWith(error);
}

// On a stream object this ends the operations the calling thread started; any other valid handle
// succeeds with nothing done.
BOOL CancelIo(HANDLE file) {
  const auto object = plat::LookupHandle(file);
  if (!object) return plat::FailWith(ERROR_INVALID_HANDLE);
  // Files complete every operation at once: nothing is in flight on them.
  if (const auto stream = std::dynamic_pointer_cast<plat::detail::StreamObject>(object)) stream->CancelThreadIo();
  return TRUE;
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
  const auto object = plat::LookupHandle(file);
  if (!object) return plat::FailWith(ERROR_INVALID_HANDLE);
  // ERROR_NOT_FOUND comes both for handles that are not stream objects and when no operation
  // matched.
  const auto stream = std::dynamic_pointer_cast<plat::detail::StreamObject>(object);
  // Files complete every operation at once: nothing is in flight on them.
  if (!stream || !stream->CancelOperations(overlapped)) return plat::FailWith(ERROR_NOT_FOUND);
  return TRUE;
}
