// Whether a file is signed.
#pragma once

#include <windows.h>

// True when a catalog of the system lists the file's hash, or else when the file
// carries an Authenticode signature that verifies (no user interface, revocation of the
// whole chain checked from cached data only). False when the file cannot be opened.
bool IsFileSigned(LPCWSTR path);
