// What an OVERLAPPED holds while its operation is in flight and once it completed: in
// Internal the home system's status (STATUS_PENDING, 0 for success, a failure status
// that GetOverlappedResult turns back into its error), in InternalHigh the bytes moved.
#pragma once

#include <win32/files/file.h>

namespace plat::detail {

void ReportPending(LPOVERLAPPED overlapped);
// The outcome of an operation: `error` 0 for success. The status is written last, so a
// thread that sees it no longer pending (HasOverlappedIoCompleted) sees the bytes too.
void ReportOutcome(LPOVERLAPPED overlapped, DWORD error, DWORD bytes);
// The error of a status that is not pending (0 for success).
DWORD ErrorOfStatus(ULONG_PTR status);

}  // namespace plat::detail
