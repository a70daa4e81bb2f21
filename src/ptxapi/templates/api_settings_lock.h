// The process-wide lock of the API's shared settings copies: every write into a
// CPtxApiSettings, and every read of one that another thread may be writing, runs under
// it. It is taken inside a configuration object's own lock, never the other way round.
#pragma once

#include <windows.h>

CRITICAL_SECTION& ApiSettingsLock();
