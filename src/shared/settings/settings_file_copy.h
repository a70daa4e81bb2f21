// Copying a settings file.
#pragma once

#include <windows.h>

// Copies `source` over `destination` (made, or emptied, and held unshared while it is
// written) and flushes it. False when either file cannot be opened or any read, write or
// the flush fails; a copy that failed half-way leaves the destination incomplete.
bool CopySettingsFile(LPCWSTR source, LPCWSTR destination);
