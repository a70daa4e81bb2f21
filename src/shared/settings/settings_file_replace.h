// Replacing one settings file by a copy of another without ever leaving the destination
// incomplete.
#pragma once

#include <windows.h>

// Copies `source` into a new temporary file beside `destination` (CopySettingsFile) and
// renames it over `destination`, which is replaced even when read-only. On failure the
// destination is left as it was, the temporary file is gone and the thread's last
// error tells why (ERROR_FILE_NOT_FOUND when there is no source).
bool ReplaceSettingsFileWithCopy(LPCWSTR source, LPCWSTR destination);
