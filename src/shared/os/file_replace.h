// Replacing a file by a complete new one: the new content goes into a temporary file
// beside the target, which is renamed over the target only once it is whole, so that a
// failure at any step leaves the target as it was.
#pragma once

#include <windows.h>

#include <functional>

// `write` fills the temporary file at the path it is given and returns 0 or a system
// error. Then a read-only target is made writable and the temporary file is renamed
// over it. 0, or the error of the step that failed (never 0 then); the temporary file is
// gone either way. The temporary file is locked for as long as its writer needs it, and
// each call first removes the folder's temporary files ("dat*.tmp") that no writer holds
// and that are a minute old: those of writers that were killed.
DWORD ReplaceFileThroughTemporary(LPCWSTR target, const std::function<DWORD(LPCWSTR temporary)>& write);

// The thread's last error, or `fallback` when a call failed without setting one.
DWORD LastErrorOr(DWORD fallback);
