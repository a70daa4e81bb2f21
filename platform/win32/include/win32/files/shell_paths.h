// Path helpers of the shell's light-weight library.
#pragma once

#include <win32/base/types.h>

// True when a file or folder exists at the path.
BOOL PathFileExistsW(LPCWSTR path);
// The last name of a path: the text after its last separator ("\", "/" or ":") that
// is followed by more text, so "C:\a\b\" gives "b\"; the whole path when there is none.
LPWSTR PathFindFileNameW(LPCWSTR path);
// Looks a file name up in `otherDirs` (a null-terminated list, may be null), then the
// current folder, the system folder, the Windows folder and the folders of the
// environment's Path (with their %NAME% expanded). When found, `file` (a buffer of
// MAX_PATH characters) gets the full path and the call returns TRUE.
BOOL PathFindOnPathW(LPWSTR file, LPCWSTR* otherDirs);
