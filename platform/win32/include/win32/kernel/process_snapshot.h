// Snapshots of the machine's processes (the Toolhelp calls): the calling process and the
// simulated processes of win32/kernel/sync.h, as they are when the snapshot is taken. An
// entry's executable name is the file part of its image path. A snapshot is a handle,
// closed with CloseHandle.
#pragma once

#include <win32/base/types.h>
#include <win32/kernel/process_start.h>

// Only TH32CS_SNAPPROCESS is offered: any other flag fails with ERROR_INVALID_PARAMETER
// (INVALID_HANDLE_VALUE).
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// The first and the next entry; FALSE with ERROR_NO_MORE_FILES past the last, with
// ERROR_BAD_LENGTH when `entry->dwSize` is too small, with ERROR_INVALID_HANDLE for a
// handle that is no snapshot.
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
