// The process's thread pool: work items run on a small set of worker threads that
// grows while every worker is busy.
#pragma once

#include <win32/threads/thread.h>
#include <win32/base/types.h>

#include <functional>

#define WT_EXECUTEDEFAULT 0x00000000
#define WT_EXECUTEINIOTHREAD 0x00000001
#define WT_EXECUTEINWAITTHREAD 0x00000004
#define WT_EXECUTEONLYONCE 0x00000008
#define WT_EXECUTELONGFUNCTION 0x00000010
#define WT_EXECUTEINTIMERTHREAD 0x00000020
#define WT_EXECUTEINPERSISTENTTHREAD 0x00000080
#define WT_TRANSFER_IMPERSONATION 0x00000100

BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE function, PVOID context, ULONG flags);

namespace plat {

// Queues `work` on the pool; false when no worker can be started for it.
bool SubmitWork(std::function<void()> work);

}  // namespace plat
