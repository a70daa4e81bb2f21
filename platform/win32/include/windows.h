// The Windows base API as this platform layer provides it.
#pragma once

#include <win32/types.h>
#include <winerror.h>
#include <win32/guid.h>
#include <win32/filetime.h>
#include <win32/time.h>
#include <win32/lasterror.h>
#include <win32/module.h>
#include <win32/wstring.h>
#include <win32/codepage.h>
#include <win32/format.h>
#include <win32/local_memory.h>
#include <win32/global_memory.h>
#include <win32/message.h>
#include <win32/file.h>
#include <win32/env.h>
#include <win32/known_folders.h>
#include <win32/taskmem.h>
#include <win32/osversion.h>
#include <win32/sysinfo.h>
#include <win32/system_metrics.h>
#include <win32/resource_types.h>
#include <win32/module_resources.h>
#include <win32/images.h>
#include <winver.h>
#include <win32/access_rights.h>
#include <win32/sync.h>
#include <win32/thread.h>
#include <win32/critical_section.h>
#include <win32/interlocked.h>
#include <win32/atom.h>
#include <win32/waitable_timer.h>
#include <win32/thread_pool.h>
#include <win32/timer_queue.h>
#include <win32/message_queue.h>
#include <win32/desktop_window.h>
#include <win32/debug_output.h>
#include <win32/profile.h>
#include <win32/security.h>
#include <winreg.h>
#include <winsvc.h>

BOOL CloseHandle(HANDLE handle);
