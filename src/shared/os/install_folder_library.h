// Libraries of the product's install folder ("L10N.DLL", the port-name libraries).
#pragma once

#include <windows.h>

// Builds into `path` the library's path in the install folder (cut to fit for a log line)
// and loads it through the runtime resource library. Null when it cannot be loaded, when no install folder could
// be had (a bare name is never looked for along the search path), or when the path does
// not fit MAX_PATH: a path cut to fit could name another file.
HMODULE LoadInstallFolderLibrary(LPCWSTR name, WCHAR (&path)[MAX_PATH]);
