// Timer queues: callbacks that run on pool threads (or on the timer thread) after a due
// time, once or periodically, timed by the platform clock. A null queue is the process's
// default queue.
#pragma once

#include <win32/threads/thread_pool.h>
#include <win32/base/types.h>

using WAITORTIMERCALLBACK = void(CALLBACK*)(PVOID parameter, BOOLEAN timerOrWaitFired);
using WAITORTIMERCALLBACKFUNC = WAITORTIMERCALLBACK;

HANDLE CreateTimerQueue();
BOOL CreateTimerQueueTimer(PHANDLE newTimer, HANDLE timerQueue, WAITORTIMERCALLBACK callback, PVOID parameter,
                           DWORD dueTime, DWORD period, ULONG flags);
BOOL ChangeTimerQueueTimer(HANDLE timerQueue, HANDLE timer, ULONG dueTime, ULONG period);
// completionEvent INVALID_HANDLE_VALUE: returns once no callback of the timer runs any
// more (a callback deleting its own timer does not wait for itself). Null: returns at
// once, failing with ERROR_IO_PENDING while a callback still runs. An event: signalled
// when the last running callback has returned (also ERROR_IO_PENDING until then).
BOOL DeleteTimerQueueTimer(HANDLE timerQueue, HANDLE timer, HANDLE completionEvent);
BOOL DeleteTimerQueueEx(HANDLE timerQueue, HANDLE completionEvent);
BOOL DeleteTimerQueue(HANDLE timerQueue);
