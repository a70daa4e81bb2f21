// System metrics. Only the ones the product asks about have a meaning here; every other
// index gives 0, as an unknown index does at home.
#pragma once

#include <win32/base/types.h>

// Non-zero while Windows is shutting down: the machine record's "shutting_down" (0 when
// not set), which tests set to stand for a shutdown in progress.
#define SM_SHUTTINGDOWN 0x2000
// How Windows was started: 0 normally, 1 in fail-safe mode, 2 in fail-safe mode with
// networking; the machine record's "clean_boot" (0 when not set).
#define SM_CLEANBOOT 67
// The primary screen's size: the machine record's "screen.width" and "screen.height"
// (1920 by 1080 when not set).
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

int GetSystemMetrics(int index);
