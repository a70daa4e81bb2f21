// The results of overlapped operations (on pipes: win32/pipes/named_pipe.h; file handles
// complete every operation at once).
#pragma once

#include <win32/base/types.h>
#include <win32/files/file.h>

// The status an OVERLAPPED holds in Internal while its operation is in flight.
#define STATUS_PENDING 0x00000103u
#define HasOverlappedIoCompleted(overlapped) (plat::OverlappedStatus(overlapped) != STATUS_PENDING)

// The operation's outcome: its bytes, and TRUE or its error. While it is in flight:
// ERROR_IO_INCOMPLETE, or with `wait` a wait for the OVERLAPPED's event (there must be
// one: ERROR_INVALID_PARAMETER without). ERROR_INVALID_HANDLE for a handle that is none.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);

// Cancels the operations in flight that the calling thread started on the handle: they
// complete with ERROR_OPERATION_ABORTED.
BOOL CancelIo(HANDLE file);
// Cancels the operation in flight on the handle whose OVERLAPPED is `overlapped`, or with
// null every operation in flight on it, whichever thread started them: they complete with
// ERROR_OPERATION_ABORTED. ERROR_NOT_FOUND when there was none.
BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);

namespace plat {

// The status in an OVERLAPPED's Internal, read as the thread that completes the
// operation wrote it.
ULONG_PTR OverlappedStatus(const OVERLAPPED* overlapped);

}  // namespace plat
