// The Windows base API as this platform layer provides it.
#pragma once

#include <win32/base/types.h>
#include <winerror.h>
#include <win32/base/guid.h>
#include <win32/threads/filetime.h>
#include <win32/threads/time.h>
#include <win32/kernel/lasterror.h>
#include <win32/modules/module.h>
#include <win32/text/wstring.h>
#include <win32/text/codepage.h>
#include <win32/text/format.h>
#include <win32/kernel/local_memory.h>
#include <win32/kernel/global_memory.h>
#include <win32/text/message.h>
#include <win32/files/file.h>
#include <win32/files/env.h>
#include <win32/files/known_folders.h>
#include <win32/kernel/taskmem.h>
#include <win32/system/osversion.h>
#include <win32/system/sysinfo.h>
#include <win32/system/system_metrics.h>
#include <win32/system/sessions.h>
#include <win32/modules/resource_types.h>
#include <win32/modules/module_resources.h>
#include <win32/modules/images.h>
#include <winver.h>
#include <win32/security/access_rights.h>
#include <win32/kernel/sync.h>
#include <win32/threads/thread.h>
#include <win32/kernel/critical_section.h>
#include <win32/kernel/interlocked.h>
#include <win32/kernel/atom.h>
#include <win32/kernel/waitable_timer.h>
#include <win32/threads/thread_pool.h>
#include <win32/threads/timer_queue.h>
#include <win32/threads/message_queue.h>
#include <win32/base/desktop_window.h>
#include <win32/system/debug_output.h>
#include <win32/files/profile.h>
#include <win32/security/security.h>
#include <winreg.h>
#include <winsvc.h>

// Closes a handle such as the one CreateThread returns; service handles go to CloseServiceHandle
// and timer queues to DeleteTimerQueue instead, and the handle _beginthread returns closes itself
// when its thread ends.
BOOL CloseHandle(HANDLE handle);
